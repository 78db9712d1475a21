/*
 * Holds the bodies of two polling loops that share the stop flag and its condition variable. Each
 * pass does its work and then sleeps one step in StopWithinStep, which RequestStop cuts short.
 * Both do their first pass before looking at the flag.
 */
#include "service/workers.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include "managed/control/reply_codes.h"
#include "platform/systemd/sleep_inhibitor.h"

namespace vorlyn::service {
namespace {

constexpr auto kStep = std::chrono::seconds(1);
constexpr std::string_view kInhibitReason = "VorlYn-Remote background access — keep this computer awake";

// Waits one step; true once a stop is requested.
bool StopWithinStep(ServiceState& state) {
    std::unique_lock lock(state.stopMutex);
    // The predicate is checked before sleeping and after each wake-up, so an earlier stop returns
    // at once and a spurious wake-up does not end the step.
    return state.stopChanged.wait_for(lock, kStep, [&] { return state.stopRequested.load(); });
}

// How long after a "retry" answered with `code` the next one runs.
std::chrono::seconds RetryDelay(std::int32_t code) {
    if (code == machine::kReplyOk) return std::chrono::seconds(60);
    if (code == machine::kReplyTemporaryFailure) return std::chrono::seconds(120);
    return std::chrono::seconds(300);
}

}  // namespace

void RequestStop(ServiceState& state) {
    {
        // Setting the flag under the mutex keeps it from falling between a worker's check and its
        // sleep, where the notification would be lost.
        std::lock_guard lock(state.stopMutex);
        state.stopRequested.store(true);
    }
    state.stopChanged.notify_all();
}

void RunRetries(ServiceState& state) {
    std::chrono::seconds countdown{0};
    do {
        if (countdown <= std::chrono::seconds(0)) {
            countdown = RetryDelay(state.controller.Execute("retry", {}).code);
        }
        // After a success the countdown goes from 60 to 0 in 60 passes, and the next pass retries.
        // Time spent inside the command is not counted.
        countdown -= kStep;
    } while (!StopWithinStep(state));
}

void RunKeepAwake(ServiceState& state) {
    std::optional<platform::UniqueFd> inhibitor;
    do {
        const bool wanted = state.controller.WantsIdleSleepPrevention();
        if (wanted && !inhibitor) {
            // A failed attempt leaves `inhibitor` empty, so the next pass tries again.
            platform::UniqueFd taken = platform::InhibitSleep(kInhibitReason);
            if (taken.get() >= 0) inhibitor.emplace(std::move(taken));
        } else if (!wanted && inhibitor) {
            inhibitor.reset();
        }
        state.keepAwakeActive.store(inhibitor.has_value(), std::memory_order_release);
    } while (!StopWithinStep(state));
    inhibitor.reset();
    state.keepAwakeActive.store(false, std::memory_order_release);
}

}  // namespace vorlyn::service
