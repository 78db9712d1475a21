#pragma once

// A latch the renderer raises whenever something new wants presenting, so that the presentation watchdog can sleep
// on a still picture instead of polling it. A raise before the wait is not lost: the wait returns at once.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vorlyn {

class PresentationWake {
public:
    void Raise() {
        {
            std::lock_guard lock(mutex_);
            raised_ = true;
        }
        changed_.notify_one();
    }

    // Returns when raised (clearing it) or after `limit`.
    void WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return raised_; });
        raised_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

}  // namespace vorlyn
