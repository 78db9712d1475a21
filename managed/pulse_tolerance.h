#pragma once

// When failed pulses end the host lease. An answer that cannot change with time (the lease is unknown or
// expired, the session changed, the host was disabled, the answer is unreadable) ends it at once. A channel
// time-out, an unreachable service or its storage failing (75, 74) may pass: pulses go on at their normal
// pace and the lease counts as lost only once they have failed without a break for kPulseTolerance, short
// of the 45 s after which the service expires the lease itself.

#include <chrono>
#include <optional>

#include "managed/control/envelope.h"

namespace vorlyn::machineclient {

inline constexpr std::chrono::seconds kPulseTolerance{40};

class PulseTolerance {
public:
    using Clock = std::chrono::steady_clock;

    // A pulse answered 0: the failures so far are forgiven.
    void Succeeded() { firstFailure_.reset(); }
    // A pulse answered `reply` (not 0) at `now`: true when the lease is lost.
    bool Lost(const machine::Reply& reply, Clock::time_point now);

private:
    std::optional<Clock::time_point> firstFailure_;
};

}  // namespace vorlyn::machineclient
