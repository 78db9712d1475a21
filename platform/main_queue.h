#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "platform/mutex.h"

namespace vorlyn::platform {

// The queue of the process's main thread. Any thread posts blocks; the main thread runs them
// one by one, either by pumping (RunPending, for tests and headless processes) or in Run().
// Blocks run outside the lock, so a block may post further blocks.
// Another event loop can drive the queue instead: it watches WakeDescriptor() and pumps with RunPending when it
// becomes readable.
class MainQueue {
public:
    using Block = std::function<void()>;

    // The process-wide queue: created on first use, never destroyed.
    static MainQueue& Instance();

    MainQueue();
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // An eventfd that becomes readable when a block is posted and stops being readable when a pump starts
    // (RunPending, or each turn of Run/RunFor); blocks posted while a pump runs make it readable again. A delayed
    // block makes it readable when posted, not when due. -1 when the system had no descriptor to give. Owned by the
    // queue; others only poll it.
    int WakeDescriptor() const { return wakeFd_; }

    // Runs the block as soon as possible, after every block posted before it that is already due.
    void Post(Block block);
    // Runs the block no earlier than `delay` from now.
    void PostAfter(std::chrono::milliseconds delay, Block block);

    // Runs, on the calling thread and in order, every block that is due at the moment of the call;
    // blocks posted meanwhile wait for the next call. Returns how many ran.
    std::size_t RunPending();
    // How long until the earliest waiting block is due (zero when one is due already); nullopt while none waits.
    // An event loop that pumps with RunPending arms its timer with this.
    std::optional<std::chrono::milliseconds> TimeToNextBlock();
    // Runs blocks as they come due until Stop(). A Stop() that comes first makes Run return at once.
    void Run();
    // Like Run(), but returns at the latest after `duration`. Returns how many blocks ran.
    std::size_t RunFor(std::chrono::milliseconds duration);
    // Makes the running (or the next) Run/RunFor return after its current block.
    void Stop();

private:
    using Clock = std::chrono::steady_clock;
    // Ordered by due time, then by posting order.
    using Key = std::pair<Clock::time_point, std::uint64_t>;

    std::size_t RunUntil(Clock::time_point deadline);
    // Both with mutex_ held.
    void SignalWake() VORLYN_REQUIRES(mutex_);
    void ResetWake() VORLYN_REQUIRES(mutex_);

    const int wakeFd_;
    vorlyn::Mutex mutex_;
    std::condition_variable wake_;
    std::map<Key, Block> blocks_ VORLYN_GUARDED_BY(mutex_);
    std::uint64_t nextSequence_ VORLYN_GUARDED_BY(mutex_) = 0;
    bool stopRequested_ VORLYN_GUARDED_BY(mutex_) = false;
    bool wakeSignalled_ VORLYN_GUARDED_BY(mutex_) = false;  // the eventfd's counter is non-zero
};

}  // namespace vorlyn::platform
