// The window's actions on its fields and the desktop: the Access save and the registration with the typed
// secrets, the terms, the components, and the permission checks.

#include <filesystem>
#include <string>

#include "managed/control/wipe.h"
#include "setup/detached_shell.h"
#include "setup/first_use.h"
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
    // The package is installed with administrator approval by the guided installer, not from this window.
    State().feedback = "Open the VorlYn-Remote installer you downloaded to install or repair the components, then "
                       "reopen setup.";
    UpdatePresentation();
}

void SetupWindow::Parts::CheckPermission(Permission permission) {
    guide->Stop();
    controller->ExplainPermission(permission);
}

}  // namespace vorlyn::setupwindow
