// The window's actions on its fields and the desktop: the Access save and the registration with the typed
// secrets, the terms, installing the components from the installer's folder, and the permission checks.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "managed/control/wipe.h"
#include "platform/detached_process.h"
#include "platform/ui/folder_panel.h"
#include "setup/detached_shell.h"
#include "setup/first_use.h"
#include "setup/window/component_install.h"
#include "setup/window/setup_window_parts.h"

namespace vorlyn::setupwindow {

void SetupWindow::Parts::Configure() {
    std::string password = views.password->Text();
    std::string confirmation = views.confirmation->Text();
    controller->Configure(password, confirmation);
    // The controller empties both once the save leaves; a refused check keeps what was typed.
    if (password.empty()) views.password->Clear();
    if (confirmation.empty()) views.confirmation->Clear();
    machine::WipeText(password);
    machine::WipeText(confirmation);
}

void SetupWindow::Parts::Enrol() {
    std::string code = views.deployment->Text();
    controller->Enrol(code);
    if (code.empty()) views.deployment->Clear();
    machine::WipeText(code);
}

void SetupWindow::Parts::Terms() {
    const auto terms = macstartup::InstalledTermsFile();
    std::error_code error;
    if (!terms || !std::filesystem::is_regular_file(*terms, error)) return;
    lifecycle::LaunchDetachedShell("exec xdg-open \"$1\"", {terms->string()});
}

void SetupWindow::Parts::Install() {
    if (State().flow.busy) return;
    if (outer.activityCount && outer.activityCount() != 0) {
        State().feedback = "Finish remote sessions and calls before installing or upgrading.";
        UpdatePresentation();
        return;
    }
    const platform::ui::FolderPanelSpec spec{
        .prompt = "Choose",
        .message = "Choose the VorlYn-Remote installer folder, the one that holds guided-installer. The installer "
                   "will ask for an administrator password.",
        .canCreateFolders = false,
    };
    const std::weak_ptr<int> alive = this->alive;
    platform::ui::BeginFolderPanelSheet(spec, window, [this, alive](std::optional<std::string> folder) {
        if (!alive.expired() && folder) InstallFrom(*folder);
    });
}

void SetupWindow::Parts::InstallFrom(const std::string& folder) {
    if (State().flow.busy) return;
    const Launcher launch = outer.launch ? Launcher(outer.launch) : Launcher(platform::SpawnDetached);
    switch (StartGuidedInstaller(folder, launch)) {
        case ComponentInstall::Started:
            State().feedback = "Finish the installer, then open VorlYn-Remote again to continue setup.";
            break;
        case ComponentInstall::NotAnInstallerFolder:
            State().feedback = "This folder does not hold the VorlYn-Remote installer. Choose the folder with "
                               "guided-installer, package.deb and its manifest.";
            break;
        case ComponentInstall::StartFailed:
            // Nothing was started: the window stays as it was (the log says why).
            return;
    }
    UpdatePresentation();
}

void SetupWindow::Parts::CheckPermission(Permission permission) {
    guide->Stop();
    controller->ExplainPermission(permission);
}

}  // namespace vorlyn::setupwindow
