#pragma once

// The guided installer's window: the terms and the consent, the steps ahead, the on-screen guide and the install
// button. The checks, the installation with the administrator's approval and the hand-over run on a background
// thread, one at a time, and hand their outcome back to the main queue; every view lives on the main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/ui/checkbox.h"
#include "platform/ui/label.h"
#include "platform/ui/window.h"
#include "setup/look/setup_button.h"
#include "setup/look/setup_guide.h"

namespace vorlyn::setup {
class ProgressSpinner;
}

namespace vorlyn::installer {

class TermsWindow;

// The failure text of one piece of work, or nothing when it succeeded.
using WorkOutcome = std::optional<std::string_view>;

// What the window runs off the main thread. The texts answered must live for the whole process.
struct InstallerWork {
    std::function<WorkOutcome()> check;     // the shipped folder, before anything asks for approval
    std::function<WorkOutcome()> install;   // installs the package with the administrator's approval
    std::function<WorkOutcome()> handOver;  // checks the installed files and starts the application's setup
};

// The work on a shipped folder, with `installer` the absolute path of this program (run again as root).
InstallerWork ShippedFolderWork(std::filesystem::path installer, std::filesystem::path folder);

struct InstallerWindowOptions {
    std::filesystem::path folder;  // the shipped folder: the terms and the brand mark
    InstallerWork work;
    // Ends the installer: the window was closed or the application took over.
    std::function<void()> quit;
};

class InstallerWindow : public platform::ui::WindowDelegate {
public:
    explicit InstallerWindow(InstallerWindowOptions options);
    ~InstallerWindow() override;
    InstallerWindow(const InstallerWindow&) = delete;
    InstallerWindow& operator=(const InstallerWindow&) = delete;

    // Fits the window to its screen and shows it in front with the keyboard focus.
    void Show();
    // The install button (and Return): nothing while busy or without consent; after an installation only the
    // check of the installed files and the hand-over run again.
    void Install();
    // "Read the terms".
    void ShowTerms();
    // Blocks until the background work under way, if any, has posted its outcome to the main queue.
    void WaitForWork();

    bool IsBusy() const;
    bool IsInstalled() const;
    platform::ui::Window& NativeWindow();
    platform::ui::Checkbox& Consent();
    setup::SetupButton& InstallButton();
    setup::SetupButton& TermsButton();
    platform::ui::Label& Heading();
    platform::ui::Label& Status();
    setup::ProgressSpinner& Spinner();
    setup::SetupGuide& Guide();
    // Null until "Read the terms" was first clicked.
    const TermsWindow* Terms() const;

    // Closing is refused while busy; otherwise it ends the installer.
    bool ShouldClose(platform::ui::Window& window) override;
    void WillClose(platform::ui::Window& window) override;

private:
    struct Parts;

    void Changed();
    void ContinueSetup();
    void InstallFinished(WorkOutcome failure);
    void HandOverFinished(WorkOutcome failure);
    // Runs `work` on the background thread; `finished` gets its outcome on the main thread while the window lives.
    void RunInBackground(std::function<WorkOutcome()> work, void (InstallerWindow::*finished)(WorkOutcome));

    std::unique_ptr<Parts> parts_;
};

}  // namespace vorlyn::installer
