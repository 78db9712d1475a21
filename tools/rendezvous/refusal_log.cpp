#include "tools/rendezvous/refusal_log.h"

namespace vorlyn::rendezvous {

std::optional<std::size_t> RefusalLog::Count(Clock::time_point now) {
    vorlyn::MutexLock lock(mutex_);
    ++counted_;
    if (lastLine_ && now - *lastLine_ < interval_) return std::nullopt;
    lastLine_ = now;
    const std::size_t counted = counted_;
    counted_ = 0;
    return counted;
}

}  // namespace vorlyn::rendezvous
