// setup_save_probe [--background] [--user-key KEY [--user-password SALT VERIFIER]]
//
// The setup window's Access save as the installed application makes it, without a display: the password
// (and its confirmation) is standard input; --user-key stands for a per-user identity to migrate. Prints the
// status line ("status: TEXT"), then "state: step=N removed=N configured=0|1" after the status refresh that follows the save.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/main_queue.h"
#include "setup/window/setup_controller.h"

using namespace vorlyn::setupwindow;

int main(int argc, char** argv) {
    bool background = false;
    std::optional<vorlyn::machine::Record> user;
    for (int index = 1; index < argc; ++index) {
        const std::string_view option = argv[index];
        if (option == "--background") {
            background = true;
        } else if (option == "--user-key" && index + 1 < argc) {
            user.emplace();
            user->key = argv[++index];
        } else if (option == "--user-password" && user && index + 2 < argc) {
            user->salt = argv[++index];
            user->verifier = argv[++index];
        } else {
            std::fprintf(stderr, "setup_save_probe: unexpected %s\n", argv[index]);
            return 2;
        }
    }
    std::string password;
    std::getline(std::cin, password);
    std::string confirmation = password;

    int removed = 0;
    SetupHooks hooks;
    hooks.identityPresence = [&user] { return user ? kUserIdentity : kNoUserIdentity; };
    hooks.migrationRecord = [&user] { return user; };
    hooks.removeStartAtLogin = [&removed]() -> std::expected<void, std::string> {
        ++removed;
        return {};
    };
    auto controller = SetupController::Make(std::move(hooks));
    SetupState& state = controller->state();
    state.facts.serviceAvailable = true;
    state.boxes.consent = true;
    state.boxes.background = background;
    state.boxes.keepAwake = true;
    state.flow.step = kAccess;
    state.flow.furthestStep = kAccess;
    state.flow.restoredChoices = true;
    state.flow.entryRouted = true;

    controller->Configure(password, confirmation);
    const std::string refused = state.flow.busy ? std::string() : state.feedback;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((state.flow.busy || state.flow.refreshing) && std::chrono::steady_clock::now() < limit) {
        if (vorlyn::platform::MainQueue::Instance().RunPending() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (state.flow.busy || state.flow.refreshing) return 3;
    std::printf("status: %s\nstate: step=%lld removed=%d configured=%d\n", refused.empty() ? state.feedback.c_str() : refused.c_str(),
                static_cast<long long>(state.flow.step), removed, state.facts.configured ? 1 : 0);
    return 0;
}
