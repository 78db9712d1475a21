/*
 * Manages the autostart entry that starts this application at login. RunInstall and RunUninstall
 * both give way to an administrator's setting first, then change the entry, and return a text for
 * the user while the technical cause goes to the log. The entry itself is the state: each call
 * asks the platform for its current status instead of remembering one.
 */
#include "setup/install_location.h"

#include <cstdio>
#include <system_error>

#include "foundation/logger.h"
#include "managed/machine_client.h"
#include "platform/login_item.h"
#include "setup/startup_choice.h"

namespace vorlyn::installer {

namespace {

using platform::LoginItemStatus;

constexpr const char* kManagedText = "Your IT administrator manages login startup.";

}  // namespace

std::optional<std::filesystem::path> RunningExecutable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path;
}

int DetectExecutionMode() {
    // An active machine service settles the answer without a look at the autostart entry.
    if (machineclient::Active()) return 1;
    const LoginItemStatus status = platform::GetLoginItemStatus();
    // An entry awaiting approval counts too: it exists, even though the desktop does not currently
    // run it.
    return status == LoginItemStatus::Enabled || status == LoginItemStatus::RequiresApproval ? 1 : 0;
}

std::expected<void, std::string> RunInstall() {
    if (macstartup::StartupManaged()) return std::unexpected(kManagedText);
    switch (platform::GetLoginItemStatus()) {
        // An enabled entry is accepted without comparing its path; pointing it at the running copy
        // is the work of RepointInstallIfMoved.
        case LoginItemStatus::Enabled:
            return {};
        // Writing the entry again is not tried here, because the user has to turn it on in the
        // desktop's settings.
        case LoginItemStatus::RequiresApproval:
            return std::unexpected("Turn on VorlYn-Remote in your desktop's startup applications settings.");
        default:
            break;
    }
    const auto executable = RunningExecutable();
    auto registered = executable ? platform::RegisterLoginItem(*executable)
                                 : std::unexpected<std::string>("The running executable could not be found.");
    if (!registered) {
        common::Logger::GetCoreLogger()->warn("[SETUP] Login startup could not be enabled: {}", registered.error());
        return std::unexpected(
            "VorlYn-Remote could not enable login startup. Check your desktop's startup applications settings.");
    }
    // A written entry is not yet proof of success, as the desktop may still hold it back, so the
    // status is read a second time.
    if (platform::GetLoginItemStatus() != LoginItemStatus::Enabled) {
        return std::unexpected("Login startup still needs approval in your desktop's startup applications settings.");
    }
    return {};
}

std::expected<void, std::string> RunUninstall() {
    if (macstartup::StartupManaged()) return std::unexpected(kManagedText);
    if (const auto removed = platform::UnregisterLoginItem(); !removed) {
        common::Logger::GetCoreLogger()->warn("[SETUP] Login startup could not be disabled: {}", removed.error());
        return std::unexpected(
            "VorlYn-Remote could not disable login startup. Check your desktop's startup applications settings.");
    }
    common::Logger::GetCoreLogger()->info("[SETUP] Autostart entry removed.");
    return {};
}

bool RepointInstallIfMoved() {
    // An entry awaiting approval stops here, which keeps the user's decision to turn it off.
    if (platform::GetLoginItemStatus() != LoginItemStatus::Enabled) return false;
    const auto running = RunningExecutable();
    const auto started = platform::LoginItemExecutable();
    // With either path unknown there is nothing to compare, so the entry stays untouched.
    if (!running || !started || *started == *running) return false;
    // A failed rewrite is reported but does not stop the start, and the old entry is tried again
    // at the next call.
    if (const auto written = platform::RegisterLoginItem(*running); !written) {
        std::fprintf(stderr, "[SETUP] Could not migrate login configuration: %s\n", written.error().c_str());
    }
    return false;
}

bool MigrateLegacyBundleName() { return false; }

}  // namespace vorlyn::installer
