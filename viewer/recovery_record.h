#pragma once

// The record that keeps one lost session's tab under its recovery overlay, the schedule of its reconnect
// attempts and what its overlay says.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "viewer/secret_text.h"

namespace vorlyn {

using RecoveryClock = std::chrono::steady_clock;

struct Recovery {
    std::string target;      // dialled again: the lost session's dial key, else its label
    SecretText password;     // the one the host accepted; in restart mode the one-time credential
    std::uint32_t reason = 0;  // 0: the link was lost; otherwise the close reason the host announced
    bool autoRetry = false;
    bool gaveUp = false;
    bool attemptInFlight = false;
    int attempts = 0;  // started in the current series
    RecoveryClock::time_point startedAt;
    RecoveryClock::time_point nextAttemptAt;
    bool restart = false;
    int restartPhase = 0;  // 0 shutting down, 1 waiting, 2 reconnecting, 3 did not come back
    std::string hostFingerprint;  // of the host that accepted the password
    RecoveryClock::time_point overlayClock;  // the overlay's elapsed counter runs from here
};

// Waits before the next attempt, by the number of attempts started: 1 s, 3 s, 5 s, 10 s, 15 s, then 30 s.
inline constexpr std::array<std::uint32_t, 6> kRetryDelayMs = {1000, 3000, 5000, 10000, 15000, 30000};
std::chrono::milliseconds RetryDelay(int attempts);
// No attempt starts once this has passed since the series began.
inline constexpr std::chrono::seconds kRecoveryLimit{180};

// Restart mode: the PC counts as gone after this even when the old link stays open; attempts start this long after
// the confirmation, at most every kRestartRetry; the wait ends after kRestartLimit.
inline constexpr std::chrono::seconds kRestartDownAfter{15};
inline constexpr std::chrono::seconds kRestartFirstAttempt{40};
inline constexpr std::chrono::seconds kRestartRetry{20};
inline constexpr std::chrono::seconds kRestartLimit{720};

// Connect cards that failed at this step failed at authorising.
inline constexpr int kAuthorisingStep = 4;

struct RecoveryOverlayTexts {
    std::string title;
    std::string detail;
    bool busy = false;
    std::string primary;  // empty: no button
    std::string secondary;
};

// What the record's overlay says at `now`, given the connect card's failed step.
RecoveryOverlayTexts DescribeRecovery(const Recovery& record, RecoveryClock::time_point now, int failedStep);

}  // namespace vorlyn
