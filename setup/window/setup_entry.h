#pragma once

// The ways into the setup window: the running application's commands (Show), the start-up check of an
// installed system (InstallationPending) and the setup modes of the command line, where the window runs as
// the process itself (RunStandalone). Also the user defaults of a guided installation.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/application.h"
#include "setup/window/setup_controller.h"

namespace vorlyn::macsetup {

// Exit codes of RunStandalone besides 0.
inline constexpr int kExitTermsRefused = 64;
inline constexpr int kExitLockRefused = 74;
inline constexpr int kExitServiceUnusable = 75;
inline constexpr int kExitRoot = 77;

// The guided installation's user defaults: a bool, an integer 0 to 4 and a string.
inline constexpr std::string_view kInstallationPendingKey = "GuidedInstallationPending";
inline constexpr std::string_view kInstallationStepKey = "GuidedInstallationStep";
inline constexpr std::string_view kInstallationTermsKey = "GuidedInstallationTermsVersion";

// The socket in the user's runtime folder on which the standalone window hears a second start of a setup mode.
inline constexpr std::string_view kResumeSocketName = "setup.sock";

struct SetupMode {
    bool ifNeeded = false;
    bool installation = false;
    std::optional<std::string> acceptedTerms;
};

// The setup mode of a command line (the arguments after the program's name): exactly "--setup",
// "--setup-if-needed" or "--setup-installation", or exactly "--setup-installation" "--accepted-terms" VALUE.
std::optional<SetupMode> ParseSetupMode(const std::vector<std::string>& arguments);

struct EntryHooks {
    // What the window needs from the application.
    setupwindow::SetupHooks window;
    // Starts the process's user interface (Application::Start("VorlYn-Remote") when empty).
    std::function<platform::ui::Application&()> startUi;
    // Opens the application's dashboard after a guided installation (none: the window says it could not).
    std::function<void(std::function<void(bool opened)>)> dashboardOpener;
};

// Call once on the main thread before Show or RunStandalone.
void InstallHooks(EntryHooks hooks);

// Brings the setup window forward: nothing as root; the process's one window is made on the first call and
// kept, reset for a new visit (unless it is visible or busy), shown, refreshed every second, and activated.
void Show();

// Whether this process has made its setup window (a Show ran here, standalone or not).
bool WindowMade();

// The stored "GuidedInstallationPending" (false when missing).
bool InstallationPending();

// Runs the setup window as the process itself and returns the exit code: kExitRoot as root; kExitTermsRefused
// for accepted terms other than exactly machine::kTerms or without `installation`; kExitServiceUnusable when the
// if-needed check finds the service unusable; kExitLockRefused when the lock cannot be opened or is not
// trustworthy; 0 otherwise (nothing to set up, an open window of this user resumed, or the window closed).
// The installation modes store their user defaults before the lock is tried.
int RunStandalone(bool onlyIfNeeded, bool installation, const std::optional<std::string>& acceptedTerms);

// The guided installation's stored step and terms, and the step as the window moves (kept only while the
// installation is pending).
std::optional<std::int64_t> StoredInstallationStep();
std::string StoredInstallationTerms();
void StoreInstallationStep(std::int64_t step);

}  // namespace vorlyn::macsetup
