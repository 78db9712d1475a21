#include "platform/main_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace vorlyn::platform {

namespace {

using Clock = std::chrono::steady_clock;

// now + delay without leaving the clock's range; negative delays count as none.
Clock::time_point After(Clock::time_point now, std::chrono::milliseconds delay) {
    if (delay <= std::chrono::milliseconds::zero()) return now;
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    if (delay >= room) return Clock::time_point::max();
    return now + delay;
}

}  // namespace

MainQueue& MainQueue::Instance() {
    static MainQueue* const queue = new MainQueue();
    return *queue;
}

MainQueue::MainQueue() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MainQueue::~MainQueue() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void MainQueue::SignalWake() {
    if (wakeSignalled_ || wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    wakeSignalled_ = ::write(wakeFd_, &one, sizeof one) == sizeof one;
}

void MainQueue::ResetWake() {
    if (!wakeSignalled_) return;
    // Reading an eventfd returns its counter and sets it to zero.
    std::uint64_t count = 0;
    wakeSignalled_ = ::read(wakeFd_, &count, sizeof count) != sizeof count;
}

void MainQueue::Post(Block block) { PostAfter(std::chrono::milliseconds::zero(), std::move(block)); }

void MainQueue::PostAfter(std::chrono::milliseconds delay, Block block) {
    {
        vorlyn::MutexLock lock(mutex_);
        // The clock is read under the lock so that due times and sequence numbers agree.
        blocks_.emplace(Key{After(Clock::now(), delay), nextSequence_++}, std::move(block));
        SignalWake();
    }
    wake_.notify_all();
}

std::size_t MainQueue::RunPending() {
    vorlyn::MutexLock lock(mutex_);
    ResetWake();
    // Anything posted from now on has a later due time or a later sequence number, so it sorts
    // behind every block taken by this call.
    const Clock::time_point now = Clock::now();
    const std::uint64_t sequenceLimit = nextSequence_;
    std::size_t ran = 0;
    while (!blocks_.empty()) {
        const Key& next = blocks_.begin()->first;
        if (next.first > now || next.second >= sequenceLimit) break;
        Block block = std::move(blocks_.extract(blocks_.begin()).mapped());
        lock.unlock();
        block();
        ++ran;
        lock.lock();
    }
    return ran;
}

std::optional<std::chrono::milliseconds> MainQueue::TimeToNextBlock() {
    vorlyn::MutexLock lock(mutex_);
    if (blocks_.empty()) return std::nullopt;
    const Clock::time_point due = blocks_.begin()->first.first;
    const Clock::time_point now = Clock::now();
    if (due <= now) return std::chrono::milliseconds::zero();
    // Rounded up, so a timer armed with it never fires before the block is due.
    return std::chrono::ceil<std::chrono::milliseconds>(due - now);
}

void MainQueue::Run() { RunUntil(Clock::time_point::max()); }

std::size_t MainQueue::RunFor(std::chrono::milliseconds duration) {
    return RunUntil(After(Clock::now(), duration));
}

void MainQueue::Stop() {
    {
        vorlyn::MutexLock lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
}

std::size_t MainQueue::RunUntil(Clock::time_point deadline) {
    vorlyn::MutexLock lock(mutex_);
    std::size_t ran = 0;
    while (!stopRequested_) {
        ResetWake();
        const Clock::time_point now = Clock::now();
        if (!blocks_.empty() && blocks_.begin()->first.first <= now) {
            Block block = std::move(blocks_.extract(blocks_.begin()).mapped());
            lock.unlock();
            block();
            ++ran;
            lock.lock();
            continue;
        }
        if (now >= deadline) break;
        const Clock::time_point wakeAt = blocks_.empty() ? deadline : std::min(deadline, blocks_.begin()->first.first);
        if (wakeAt == Clock::time_point::max()) {
            wake_.wait(lock.native());
        } else {
            wake_.wait_until(lock.native(), wakeAt);
        }
    }
    stopRequested_ = false;
    return ran;
}

}  // namespace vorlyn::platform
