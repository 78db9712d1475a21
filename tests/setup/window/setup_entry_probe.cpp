// setup_entry_probe [--status CODE BODY] [--quit-on-step N | --quit-after-status] SETUP-ARGUMENTS...
//
// Runs a setup mode of the command line as the application does, with the service's "status" answered from the
// command line (code 0 and an installed, running, unconfigured service when not given). Prints "probe: status"
// for every status request, "probe: step N" for every step the window shows and "probe: exit N" at the end. The
// window ends the run loop when it shows step N, or once the first status reply has reached it.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/main_queue.h"
#include "platform/ui/application.h"
#include "setup/window/setup_entry.h"

using namespace vorlyn;

namespace {

std::atomic<bool> g_statusAnswered{false};
bool g_quitting = false;

void Say(const std::string& line) {
    std::printf("probe: %s\n", line.c_str());
    std::fflush(stdout);
}

void Quit() {
    if (g_quitting) return;
    g_quitting = true;
    platform::MainQueue::Instance().Post([] { platform::ui::Application::Current()->Terminate(0); });
}

}  // namespace

int main(int argc, char** argv) {
    int statusCode = 0;
    std::string statusBody = R"({"installed":true,"service_running":true,"configured":false,"terms_accepted":false})";
    std::optional<std::int64_t> quitStep;
    bool quitAfterStatus = false;
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) {
        const std::string_view option = argv[index];
        if (option == "--status" && index + 2 < argc) {
            statusCode = std::atoi(argv[index + 1]);
            statusBody = argv[index + 2];
            index += 2;
        } else if (option == "--quit-on-step" && index + 1 < argc) {
            quitStep = std::atoi(argv[++index]);
        } else if (option == "--quit-after-status") {
            quitAfterStatus = true;
        } else {
            arguments.emplace_back(option);
        }
    }
    const auto mode = macsetup::ParseSetupMode(arguments);
    if (!mode) {
        std::fprintf(stderr, "setup_entry_probe: not a setup mode\n");
        return 2;
    }

    setupwindow::SetupHooks hooks;
    hooks.request = [statusCode, statusBody](std::string_view action, std::string_view, bool) -> machine::Reply {
        if (action != "status") return {0, "{}"};
        Say("status");
        g_statusAnswered = true;
        return {statusCode, statusBody};
    };
    hooks.installationStep = macsetup::StoredInstallationStep;
    hooks.installationTermsVersion = macsetup::StoredInstallationTerms;
    hooks.stepShown = [quitStep](std::int64_t step) {
        macsetup::StoreInstallationStep(step);
        Say("step " + std::to_string(step));
        if (quitStep == step) Quit();
    };
    // Every status reply that reaches the window ends with a permission check.
    hooks.screenCaptureAvailable = [quitAfterStatus] {
        if (quitAfterStatus && g_statusAnswered) Quit();
        return false;
    };
    macsetup::InstallHooks({.window = std::move(hooks), .startUi = {}});

    const int code = macsetup::RunStandalone(mode->ifNeeded, mode->installation, mode->acceptedTerms);
    Say("exit " + std::to_string(code));
    return code;
}
