#pragma once

// A named serial queue: one thread of its own runs the blocks posted to it, one at a time, in order. Blocks posted
// from any thread; repeating timers fire on the same thread, between blocks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vorlyn::platform {

class SerialQueue {
public:
    using Block = std::function<void()>;
    using TimerId = std::uint64_t;

    explicit SerialQueue(std::string name);
    // Stops the thread after its current block; blocks not run yet are dropped. Called from one of the queue's own
    // blocks it does not wait: that block finishes and the thread ends right after it.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& Name() const { return name_; }

    void Post(Block block);
    // Runs the block no earlier than `delay` from now.
    void PostAfter(std::chrono::nanoseconds delay, Block block);
    // Runs the block on the queue and returns when it has run. Called on the queue itself it runs the block inline
    // (waiting for the queue from the queue would never end). Returns without running it when the queue is being
    // destroyed.
    void Sync(Block block);
    // True on the queue's own thread.
    bool IsCurrent() const;

    // Fires the block at once and then every `interval` (at least 1 ms) until cancelled. Fires that fall behind
    // are coalesced, never queued up.
    TimerId StartTimer(std::chrono::nanoseconds interval, Block block);
    // After it returns the timer's block does not start again (a fire in progress on another thread finishes).
    void CancelTimer(TimerId id);

private:
    struct Core;

    std::string name_;
    std::shared_ptr<Core> core_;  // shared with the thread, which may outlive this object (see the destructor)
    std::thread thread_;
};

}  // namespace vorlyn::platform
