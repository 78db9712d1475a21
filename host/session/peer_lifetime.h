#pragma once

// Ends a whole host connection when its upstream receiver ends, however it ends: clears the running flag, then
// shuts the socket down both ways and wakes whoever waits for frames, so that every other thread of the connection
// notices.

#include <atomic>
#include <functional>
#include <utility>

namespace vorlyn {

class HostPeerLifetime {
public:
    HostPeerLifetime(std::atomic<bool>& running, std::function<void()> shutDown, std::function<void()> wake)
        : running_(running), shutDown_(std::move(shutDown)), wake_(std::move(wake)) {}
    ~HostPeerLifetime() { End(); }
    HostPeerLifetime(const HostPeerLifetime&) = delete;
    HostPeerLifetime& operator=(const HostPeerLifetime&) = delete;

    // Only the first call acts.
    void End() {
        if (done_) return;
        done_ = true;
        running_.store(false, std::memory_order_release);
        shutDown_();
        wake_();
    }

private:
    std::atomic<bool>& running_;
    std::function<void()> shutDown_;
    std::function<void()> wake_;
    bool done_ = false;
};

}  // namespace vorlyn
