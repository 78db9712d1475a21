#include "app/process_modes.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_delegate.h"
#include "app/engine/engine_start.h"
#include "app/application_start.h"
#include "app/lease_hooks.h"
#include "app/managed_host_hooks.h"
#include "foundation/build_info.h"
#include "app/login_window.h"
#include "app/prompt/consent_prompt.h"
#include "app/setup_hooks.h"
#include "app/stop_request.h"
#include "foundation/logger.h"
#include "managed/lease_client.h"
#include "managed/command/machine_command.h"
#include "managed/machine_service.h"
#include "managed/managed_host.h"
#include "platform/main_queue.h"
#include "platform/paths.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "setup/first_use.h"
#include "setup/install_location.h"
#include "setup/lifecycle.h"
#include "setup/window/setup_entry.h"
#include "setup/window/setup_reminder.h"

namespace vorlyn::app {

namespace {

using platform::ui::ActivationPolicy;
using platform::ui::Application;

macprompt::ConsentSpec IncomingCallPreview() {
    macprompt::ConsentSpec spec;
    spec.title = "Incoming voice call";
    spec.who = "Call alert preview";
    spec.whoIsName = true;
    spec.note = "The ringing stops when you answer, decline, or after eight seconds.";
    spec.declineLabel = "Decline";
    spec.viewOnlyLabel = "View only";
    spec.allowLabel = "Answer";
    spec.showViewOnly = false;
    spec.incomingCall = true;
    spec.timeout = 8000;
    return spec;
}

// The prompt is asked from a worker while the main thread runs the user interface, which shows it.
int RunIncomingCallPreview() {
    Application& application = StartApplicationUi();
    application.SetActivationPolicy(ActivationPolicy::Regular);
    int answer = macprompt::kDeclined;
    std::thread asker([&answer, &application] {
        answer = macprompt::AskConsent(IncomingCallPreview());
        platform::MainQueue::Instance().Post([&application] { application.Terminate(0); });
    });
    application.Run();
    asker.join();
    std::printf("Incoming call preview closed (result %d).\n", answer);
    std::fflush(stdout);
    return 0;
}

int RunSetup() { return macsetup::RunStandalone(false, false, std::nullopt); }

// The setup window a normal start shows before the dashboard: once the person closes it ("Finish later") the start
// goes on. The exit code when the process ends instead: the window could not open, or this user's open setup
// window was brought forward.
std::optional<int> SetupBeforeDashboard() {
    const int exit = RunSetup();
    if (exit != 0 || !macsetup::WindowMade()) return exit;
    return std::nullopt;
}

int RefuseRoot() {
    std::fputs("VorlYn-Remote must not be run as root. Start it as your ordinary user, without sudo.\n", stderr);
    return kExitRootRefused;
}

// A desktop the user looks at: an X or Wayland display, and not Qt's offscreen platform.
bool OnDisplay() {
    const auto named = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value != nullptr && value[0] != '\0';
    };
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && std::string_view(platform) == "offscreen") return false;
    return named("DISPLAY") || named("WAYLAND_DISPLAY");
}

// The installed application cannot start without the machine service: says so on standard error, in the log
// and, on a display, in an alert, with the command that starts the service now and at every boot.
int RefuseWithoutService() {
    const std::string unit = machine::ServiceUnitPath().filename().string();
    const std::string why = "The VorlYn-Remote machine service (" + unit + ") does not answer.";
    const std::string fix = "sudo systemctl enable --now " + unit;
    common::Logger::GetCoreLogger()->error("[STARTUP] {} Start it with: {}", why, fix);
    std::fprintf(stderr, "VorlYn-Remote cannot start: %s\nStart the service with:\n    %s\n", why.c_str(), fix.c_str());
    std::fflush(stderr);
    if (OnDisplay()) {
        platform::ui::RunAlert({
            .message = "VorlYn-Remote cannot start",
            .informativeText = why + "\n\nStart it in a terminal with:\n" + fix,
            .buttons = {"Quit"},
            .style = platform::ui::AlertStyle::Critical,
        });
    }
    return kExitServiceNotReady;
}

constexpr std::string_view kAppUrlScheme = "vorlyn-remote-app:";

// The URL the desktop started this copy to open: its only argument.
std::optional<std::string> LaunchUrl(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && arguments[0].starts_with(kAppUrlScheme)) return arguments[0];
    return std::nullopt;
}

// Elected primary, or handed over to the copy that ranks before this one.
bool BecomePrimary(const std::vector<std::string>& arguments) {
    lifecycle::InstanceMessage handOver;
    if (const auto url = LaunchUrl(arguments)) handOver = {.kind = lifecycle::InstanceMessage::Kind::Open, .url = *url};
    const auto election = lifecycle::DefaultElection(std::move(handOver));
    // Without the user's folder the plain election explains why this copy cannot start.
    return election ? lifecycle::BecomePrimary(kBuildNumber, *election) : lifecycle::BecomePrimary(kBuildNumber);
}

// Later starts of the application hand their activation or URL over to this copy.
void ServeLaterStarts() {
    const auto socket = lifecycle::InstanceSocketPath();
    if (!socket) return;
    static const auto listener = lifecycle::InstanceListener::Start(*socket, [](const lifecycle::InstanceMessage& m) {
        if (g_appDelegate == nullptr) return;
        if (m.kind == lifecycle::InstanceMessage::Kind::Open) g_appDelegate->OpenUrls({m.url});
        else g_appDelegate->Reopen();
    });
}

// Started outside a desktop session (no XDG_RUNTIME_DIR), the runtime folder falls back; the log says where.
void NoteRuntimeFolder() {
    if (platform::RuntimeFolderFromSession()) return;
    const auto& log = common::Logger::GetCoreLogger();
    if (const auto base = platform::RuntimeBaseFolder()) {
        log->warn("[STARTUP] XDG_RUNTIME_DIR is not set; the session's sockets and locks go in {}.", base->string());
    } else {
        log->error("[STARTUP] XDG_RUNTIME_DIR is not set, and neither /run/user nor the temporary folder has a "
                   "private folder for this user: this copy cannot start.");
    }
}

// The ordinary application; returns only when it must not start.
int RunApplication(const std::vector<std::string>& arguments, bool background, bool installed) {
    // The election logs already: into the user's log, which the first logger set up keeps.
    engine::StartUserLogging();
    NoteRuntimeFolder();
    Application& application = StartApplicationUi();
    if (!installed) {
        if (!BecomePrimary(arguments)) return 0;
        ServeLaterStarts();
        if (installer::RepointInstallIfMoved()) return 0;
        if (installer::MigrateLegacyBundleName()) return 0;
        lifecycle::WatchForOlderCopies();
        application.SetActivationPolicy(ActivationPolicy::Regular);
        if (!macstartup::PrepareFirstUse()) return 0;
    } else {
        if (!background && macsetup::InstallationPending()) {
            if (const auto exit = SetupBeforeDashboard()) return *exit;
        } else if (!background) {
            switch (macstartup::CheckSetupReminder(machine::Request("status", "", false))) {
                case macstartup::kSetupReminderRunSetup:
                    if (const auto exit = SetupBeforeDashboard()) return *exit;
                    break;
                case macstartup::kSetupReminderQuit:
                    return RefuseWithoutService();
                default:
                    break;
            }
        }
        if (!BecomePrimary(arguments)) return 0;
        ServeLaterStarts();
        const int lease = machineclient::Claim(background, nullptr);
        // A service not set up yet has no dashboard: setup opens, unless it was just closed for later.
        if (lease == 78) return background || macsetup::WindowMade() ? 0 : RunSetup();
        if (lease != 0) return lease;
        application.SetActivationPolicy(background && !machineclient::ShowDashboardAtLogin() ? ActivationPolicy::Accessory
                                                                                               : ActivationPolicy::Regular);
    }
    g_appDelegate = new AppDelegate(arguments);
    platform::MainQueue::Instance().Post([] { g_appDelegate->DidFinishLaunching(); });
    if (const auto url = LaunchUrl(arguments)) {
        platform::MainQueue::Instance().Post([url = *url] { g_appDelegate->OpenUrls({url}); });
    }
    application.Run();
    return machineclient::ExitStatus();
}

}  // namespace

int RunMain(int argc, char** argv, CallsUiPreview callsUiPreview) {
    std::signal(SIGPIPE, SIG_IGN);
    InstallStopSignalHandlers();
    const std::vector<std::string> arguments(argv + 1, argv + argc);

    const int machineResult = machine::RunCLI(argc, argv);
    if (machineResult >= 0) return machineResult;

    InstallSetupHooks();
    if (const auto setup = macsetup::ParseSetupMode(arguments)) {
        if (::geteuid() == 0) return RefuseRoot();
        return macsetup::RunStandalone(setup->ifNeeded, setup->installation, setup->acceptedTerms);
    }

    InstallManagedHostHooks();
    const int managedResult = managedhost::RunCommand(argc, argv);
    if (managedResult >= 0) return managedResult;

    if (arguments.size() == 2 && arguments[0] == "--calls-ui-preview") return callsUiPreview(arguments[1]);
    if (arguments.size() == 1 && arguments[0] == "--incoming-call-preview") return RunIncomingCallPreview();

    const bool background = arguments.size() == 1 && arguments[0] == "--background-host";
    const bool installed = machine::Installed();
    if (installed) InstallLeaseHooks();
    if (::geteuid() == 0) return background && installed ? RunLoginWindowHost() : RefuseRoot();
    if (background && !installed) {
        std::fprintf(stderr, "VorlYn-Remote --background-host runs only beside the installed machine service (%s is "
                             "missing or not root's alone).\n", machine::ServiceUnitPath().c_str());
        return kExitBackgroundWithoutService;
    }
    return RunApplication(arguments, background, installed);
}

}  // namespace vorlyn::app
