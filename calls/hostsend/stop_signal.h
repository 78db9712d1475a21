#pragma once

// A stop request that a sleeping thread notices at once.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vorlyn::hostcall {

class StopSignal {
public:
    void Request() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }
    void Reset() {
        std::lock_guard lock(mutex_);
        stopped_ = false;
    }
    bool Requested() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    // Sleeps up to `duration`; true when a stop was requested.
    bool SleepFor(std::chrono::milliseconds duration) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, duration, [this] { return stopped_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopped_ = false;
};

}  // namespace vorlyn::hostcall
