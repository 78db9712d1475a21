#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/mutex.h"

namespace vorlyn::rendezvous {

// Counts refusals of one kind so that a flood of them costs one log line per interval, which says how
// many there were, instead of one line each.
class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;

    explicit RefusalLog(std::chrono::milliseconds interval) : interval_(interval) {}

    // Counts one refusal at `now`. When a line is due (the first refusal, then the first one at least an
    // interval after the last line), the number counted since the last line, this one included.
    std::optional<std::size_t> Count(Clock::time_point now);

private:
    const std::chrono::milliseconds interval_;
    vorlyn::Mutex mutex_;
    std::optional<Clock::time_point> lastLine_ VORLYN_GUARDED_BY(mutex_);
    std::size_t counted_ VORLYN_GUARDED_BY(mutex_) = 0;
};

}  // namespace vorlyn::rendezvous
