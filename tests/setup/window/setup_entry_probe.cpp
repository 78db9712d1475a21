// setup_entry_probe [--status CODE BODY] [--quit-on-step N | --quit-after-status | --finish-later-then-menu]
//                   SETUP-ARGUMENTS...
//
// Runs a setup mode of the command line as the application does, with the service's "status" answered from the
// command line (code 0 and an installed, running, unconfigured service when not given). Prints "probe: status"
// for every status request, "probe: step N" for every step the window shows and "probe: exit N" at the end. The
// window ends the run loop when it shows step N, or once the first status reply has reached it.
//
// With --finish-later-then-menu the person finishes for later once the first status reply has arrived; the
// process then goes on as the application's start does and opens the window again twice from the application's
// command (macsetup::Show), finishing for later in between. Prints "probe: shown" each time the window is on
// screen after the command, and "probe: end" on a turn of the loop after the second "Finish later".

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// The setup window on screen, or null.
QWidget* SetupWidget() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle().contains("VorlYn-Remote")) return widget;
    }
    return nullptr;
}

// Runs then once the window is on screen: a status reply can reach the window before it shows. Gives up after
// a generous 20 s.
void WhenShown(std::function<void(QWidget&)> then, int triesLeft = 2000) {
    if (QWidget* window = SetupWidget()) return then(*window);
    if (triesLeft == 0) {
        Say("no window to finish");
        return Quit();
    }
    QTimer::singleShot(10, [then = std::move(then), triesLeft] { WhenShown(then, triesLeft - 1); });
}

// Closes the window as "Finish later" does (both ask the window to close).
void FinishLater(QWidget& window) { window.close(); }

// --finish-later-then-menu: the visits opened so far (the start's standalone window is the first) and answered.
int g_visitsOpened = 1;
int g_visit = 0;

// The application's setup command, as its menu runs it.
void OpenFromMenu() {
    ++g_visitsOpened;
    macsetup::Show();
    if (SetupWidget() != nullptr) Say("shown");
}

// The first status of a visit moves it on; a visit's later statuses (a refresh) change nothing.
void VisitAnswered() {
    if (g_visit >= g_visitsOpened) return;
    switch (g_visit++) {
        case 0:  // the standalone window of the start
            platform::MainQueue::Instance().Post([] { WhenShown(FinishLater); });
            return;
        case 1:  // opened by the command: finished for later and opened again
            platform::MainQueue::Instance().Post([] {
                WhenShown([](QWidget& window) {
                    FinishLater(window);
                    OpenFromMenu();
                    // A timer made now fires on a later turn of the loop: only while the loop still runs.
                    QTimer::singleShot(0, [] {
                        Say("end");
                        Quit();
                    });
                });
            });
            return;
        default:
            return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int statusCode = 0;
    std::string statusBody = R"({"installed":true,"service_running":true,"configured":false,"terms_accepted":false})";
    std::optional<std::int64_t> quitStep;
    bool quitAfterStatus = false;
    bool finishLater = false;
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
        } else if (option == "--finish-later-then-menu") {
            finishLater = true;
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
    hooks.screenCaptureAvailable = [quitAfterStatus, finishLater] {
        if (quitAfterStatus && g_statusAnswered) Quit();
        if (finishLater && g_statusAnswered.exchange(false)) VisitAnswered();
        return false;
    };
    macsetup::InstallHooks({.window = std::move(hooks), .startUi = {}});

    const int code = macsetup::RunStandalone(mode->ifNeeded, mode->installation, mode->acceptedTerms);
    Say("exit " + std::to_string(code));
    if (!finishLater || code != 0) return code;
    // The start goes on; the application's command opens the window again.
    OpenFromMenu();
    return platform::ui::Application::Current()->Run();
}
