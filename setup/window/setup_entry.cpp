/*
 * Decides whether the setup window opens or an open one comes forward. A command line is parsed
 * into a mode, and RunStandalone takes it through the root check, the stored defaults, the
 * reminder check and the lock before the window runs. If another process holds the lock, a message
 * on the socket asks its window to come forward instead. Show serves both the running application
 * and the standalone run, on one window pointer and one set of hooks, so the hooks must be
 * installed before the window is made.
 */
#include "setup/window/setup_entry.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "foundation/logger.h"
#include "managed/control/request.h"
#include "managed/machine/record.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "setup/instance_channel.h"
#include "setup/window/setup_lock.h"
#include "setup/window/setup_reminder.h"
#include "setup/window/setup_window.h"

namespace vorlyn::macsetup {

namespace {

const auto& Log() { return common::Logger::GetCoreLogger(); }

// A function-local static is built on first use, so start-up order does not matter; until
// InstallHooks replaces them the hooks are empty and the defaults apply.
EntryHooks& Hooks() {
    static EntryHooks hooks;
    return hooks;
}

// The process's one setup window: made by the first Show and never released.
setupwindow::SetupWindow* g_window = nullptr;

void Activate() {
    if (platform::ui::Application* application = platform::ui::Application::Current()) application->Activate();
}

machine::Reply Status() {
    const auto& request = Hooks().window.request;
    return request ? request("status", "", false) : machine::Request("status", "", false);
}

// A second start of a setup mode asked for the open window: it follows the stored installation and comes forward.
void Resume() {
    // The listener starts before Show makes the window, so a message may find none. Nothing is
    // lost then, as Show reads the pending flag itself when it makes one.
    if (g_window == nullptr) return;
    g_window->ResumeInstallation(InstallationPending());
    Activate();
}

void WakeOpenWindow(const std::filesystem::path& socket) {
    Log()->info("[SETUP] A setup window of this user is open; asking it to come forward.");
    if (!lifecycle::SendInstanceMessage(socket, {})) {
        Log()->warn("[SETUP] The open setup window did not answer on {}.", socket.string());
    }
}

// Runs the window as the process until it closes; the caller holds the lock meanwhile.
void RunWindow(const std::filesystem::path& socket) {
    platform::ui::Application& application =
        Hooks().startUi ? Hooks().startUi() : platform::ui::Application::Start("VorlYn-Remote");
    application.SetActivationPolicy(platform::ui::ActivationPolicy::Regular);
    // Kept in a local so that the listener lives through Run. If it could not start, the window
    // still works, but a second start cannot bring it forward.
    const auto listener =
        lifecycle::InstanceListener::Start(socket, [](const lifecycle::InstanceMessage&) { Resume(); });
    if (!listener) Log()->warn("[SETUP] Later starts of setup cannot reach this window.");
    Show();
    g_window->SetStandalone(true);
    g_window->SetClosedHandler([&application] { application.Terminate(0); });
    application.Run();
    // The process may go on (a normal start continues into the dashboard): from now on closing the window only
    // closes it.
    g_window->SetStandalone(false);
    g_window->SetClosedHandler({});
}

}  // namespace

std::optional<SetupMode> ParseSetupMode(const std::vector<std::string>& arguments) {
    SetupMode mode;
    if (arguments.size() == 1 && arguments[0] == "--setup") return mode;
    mode.ifNeeded = arguments.size() == 1 && arguments[0] == "--setup-if-needed";
    // Two arguments, such as the installation mode with --accepted-terms but no value, match no
    // form and end in nullopt; so does an extra word after --setup-if-needed.
    mode.installation = !arguments.empty() && arguments[0] == "--setup-installation" &&
                        (arguments.size() == 1 || (arguments.size() == 3 && arguments[1] == "--accepted-terms"));
    if (mode.installation && arguments.size() == 3) mode.acceptedTerms = arguments[2];
    if (mode.ifNeeded || mode.installation) return mode;
    return std::nullopt;
}

void InstallHooks(EntryHooks hooks) { Hooks() = std::move(hooks); }

void Show() {
    if (::geteuid() == 0) return;
    if (g_window == nullptr) {
        g_window = new setupwindow::SetupWindow(Hooks().window, InstallationPending());
        if (Hooks().dashboardOpener) g_window->SetDashboardOpener(Hooks().dashboardOpener);
    }
    g_window->PrepareForPresentation();
    g_window->ShowWindow();
    g_window->StartRefreshing();
    Activate();
}

bool WindowMade() { return g_window != nullptr; }

bool InstallationPending() {
    return platform::Preferences::Standard().GetBool(kInstallationPendingKey).value_or(false);
}

int RunStandalone(bool onlyIfNeeded, bool installation, const std::optional<std::string>& acceptedTerms) {
    if (::geteuid() == 0) return kExitRoot;
    platform::Preferences& preferences = platform::Preferences::Standard();
    if (acceptedTerms) {
        // Checked before the first write, so a refused start leaves the stored defaults as they
        // were.
        if (!installation || *acceptedTerms != machine::kTerms) {
            Log()->warn("[SETUP] Refused a setup start with terms that are not the current ones.");
            return kExitTermsRefused;
        }
        preferences.SetString(kInstallationTermsKey, machine::kTerms);
    }
    if (installation && !preferences.SetBool(kInstallationPendingKey, true)) {
        Log()->warn("[SETUP] Could not store that a guided installation is pending.");
    }
    // A pending guided installation skips the service check and goes on to the lock. With nothing
    // pending, the service's status decides whether this start ends here.
    if (onlyIfNeeded && !InstallationPending()) {
        switch (macstartup::CheckSetupReminder(Status())) {
            case macstartup::kSetupReminderGoOn:
                return 0;
            case macstartup::kSetupReminderQuit:
                Log()->warn("[SETUP] The machine service is not usable; setup cannot run.");
                return kExitServiceUnusable;
            default:
                break;
        }
    }

    const auto lockPath = setupwindow::SetupLockPath();
    if (!lockPath) {
        Log()->warn("[SETUP] No runtime folder for the setup lock.");
        return kExitLockRefused;
    }
    if (!platform::RuntimeFolderFromSession()) {
        Log()->warn("[SETUP] XDG_RUNTIME_DIR is not set; the setup lock goes in {}.", lockPath->parent_path().string());
    }
    const std::filesystem::path socket = lockPath->parent_path() / kResumeSocketName;
    // This object has to stay alive through RunWindow, because the lock lasts as long as its
    // descriptor is open.
    const setupwindow::SetupLock lock = setupwindow::SetupLock::Take(*lockPath);
    switch (lock.outcome()) {
        case setupwindow::SetupLock::Outcome::Refused:
            return kExitLockRefused;
        case setupwindow::SetupLock::Outcome::HeldElsewhere:
            // The open window reads the stored pending flag when it resumes, so the flag must be
            // written before this message goes out. The exit code is 0 even if no answer comes.
            WakeOpenWindow(socket);
            return 0;
        case setupwindow::SetupLock::Outcome::Held:
            break;
    }
    RunWindow(socket);
    return 0;
}

std::optional<std::int64_t> StoredInstallationStep() {
    return platform::Preferences::Standard().GetInt(kInstallationStepKey);
}

// A missing value gives empty text, while a missing step gives nullopt, because step 0 is a real
// step.
std::string StoredInstallationTerms() {
    return platform::Preferences::Standard().GetString(kInstallationTermsKey).value_or("");
}

void StoreInstallationStep(std::int64_t step) {
    if (InstallationPending()) platform::Preferences::Standard().SetInt(kInstallationStepKey, step);
}

}  // namespace vorlyn::macsetup
