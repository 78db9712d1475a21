#include "viewer/recovery_record.h"

#include <algorithm>

namespace vorlyn {

namespace {

std::string EndedTitle(std::uint32_t reason) {
    switch (reason) {
        case 1: return "The remote user closed the session";
        case 2: return "The remote PC closed VorlYn-Remote";
        case 3: return "The meeting was ended by the host";
        case 4:
        case 5: return "The host removed you from the meeting";
        default: return "The remote PC ended the session";
    }
}

RecoveryOverlayTexts DescribeRestart(const Recovery& record) {
    if (record.restartPhase == 3) {
        return {.title = "The remote PC did not come back", .detail = "Connect to it again once it is on.",
                .busy = false, .primary = {}, .secondary = "Close"};
    }
    const char* detail = record.restartPhase == 0   ? "Windows is shutting down"
                         : record.restartPhase == 1 ? "Waiting for the PC to come back online"
                                                    : "The PC is back. Reconnecting";
    return {.title = "Restarting the remote PC", .detail = detail, .busy = true, .primary = {}, .secondary = "Cancel"};
}

}  // namespace

std::chrono::milliseconds RetryDelay(int attempts) {
    const auto index = static_cast<std::size_t>(std::clamp(attempts, 0, static_cast<int>(kRetryDelayMs.size()) - 1));
    return std::chrono::milliseconds(kRetryDelayMs[index]);
}

RecoveryOverlayTexts DescribeRecovery(const Recovery& record, RecoveryClock::time_point now, int failedStep) {
    if (record.restart) return DescribeRestart(record);
    if (record.autoRetry && !record.gaveUp) {
        std::string detail;
        if (record.attemptInFlight) {
            detail = "Reconnecting (attempt " + std::to_string(record.attempts) + ")";
        } else {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(record.nextAttemptAt - now);
            detail = left >= std::chrono::seconds(1)
                         ? "Trying again in " + std::to_string(left.count() / 1000 + 1) + " s"
                         : std::string("Reconnecting");
        }
        return {.title = "Connection lost", .detail = detail, .busy = true, .primary = "Reconnect now",
                .secondary = "Close"};
    }
    if (record.gaveUp) {
        return {.title = "Could not reconnect",
                .detail = failedStep == kAuthorisingStep
                              ? "The remote PC needs its password, or someone there to accept."
                              : "The remote PC is not reachable. Check that it is on and online.",
                .busy = false, .primary = "Try again", .secondary = "Close"};
    }
    return {.title = EndedTitle(record.reason),
            .detail = record.reason == 2 ? "Reconnect once it is open again." : "You can connect again at any time.",
            .busy = false, .primary = "Reconnect", .secondary = "Close"};
}

}  // namespace vorlyn
