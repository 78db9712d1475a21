#include "platform/serial_queue.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <utility>

#include "platform/mutex.h"

namespace vorlyn::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxThreadNameBytes = 15;  // the kernel's limit without the terminator
constexpr std::chrono::nanoseconds kMinTimerInterval = std::chrono::milliseconds(1);

// now + delay without leaving the clock's range; negative delays count as none.
Clock::time_point SerialQueueAfter(Clock::time_point now, std::chrono::nanoseconds delay) {
    if (delay <= std::chrono::nanoseconds::zero()) return now;
    const auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - now);
    if (delay >= room) return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(delay);
}

}  // namespace

struct SerialQueue::Core {
    struct Timer {
        Clock::time_point due;
        Clock::duration interval;
        std::shared_ptr<Block> block;  // shared so that a fire in progress survives CancelTimer
    };

    vorlyn::Mutex mutex;
    std::condition_variable wake;
    std::deque<Block> ready VORLYN_GUARDED_BY(mutex);
    // By due time, then posting order.
    std::map<std::pair<Clock::time_point, std::uint64_t>, Block> delayed VORLYN_GUARDED_BY(mutex);
    std::map<TimerId, Timer> timers VORLYN_GUARDED_BY(mutex);
    std::uint64_t nextSequence VORLYN_GUARDED_BY(mutex) = 0;
    TimerId nextTimer VORLYN_GUARDED_BY(mutex) = 1;
    bool stopping VORLYN_GUARDED_BY(mutex) = false;
    std::thread::id thread;  // written once before any block can be posted

    void Run();
};

void SerialQueue::Core::Run() {
    vorlyn::MutexLock lock(mutex);
    while (!stopping) {
        Block block;
        std::shared_ptr<Block> timerBlock;
        const Clock::time_point now = Clock::now();
        if (!ready.empty()) {
            block = std::move(ready.front());
            ready.pop_front();
        } else if (!delayed.empty() && delayed.begin()->first.first <= now) {
            block = std::move(delayed.extract(delayed.begin()).mapped());
        } else {
            auto timer = std::ranges::min_element(timers, {}, [](const auto& entry) { return entry.second.due; });
            if (timer != timers.end() && timer->second.due <= now) {
                Timer& t = timer->second;
                timerBlock = t.block;
                // Keep the cadence, but never fire twice to catch up.
                t.due += t.interval;
                if (t.due <= now) t.due = now + t.interval;
            } else {
                Clock::time_point next = Clock::time_point::max();
                if (!delayed.empty()) next = delayed.begin()->first.first;
                if (timer != timers.end()) next = std::min(next, timer->second.due);
                if (next == Clock::time_point::max()) {
                    wake.wait(lock.native());
                } else {
                    wake.wait_until(lock.native(), next);
                }
                continue;
            }
        }
        lock.unlock();
        if (block) {
            block();
        } else {
            (*timerBlock)();
        }
        // Destroyed outside the lock: a block's captures may post to this queue or wake a Sync caller.
        block = nullptr;
        timerBlock.reset();
        lock.lock();
    }
    auto dropReady = std::move(ready);
    auto dropDelayed = std::move(delayed);
    auto dropTimers = std::move(timers);
    lock.unlock();
}

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)), core_(std::make_shared<Core>()) {
    thread_ = std::thread([core = core_, threadName = name_.substr(0, kMaxThreadNameBytes)] {
        pthread_setname_np(pthread_self(), threadName.c_str());
        core->Run();
    });
    vorlyn::MutexLock lock(core_->mutex);
    core_->thread = thread_.get_id();
}

SerialQueue::~SerialQueue() {
    {
        vorlyn::MutexLock lock(core_->mutex);
        core_->stopping = true;
    }
    core_->wake.notify_all();
    if (IsCurrent()) {
        thread_.detach();  // the thread holds the core and ends once the current block returns
    } else {
        thread_.join();
    }
}

void SerialQueue::Post(Block block) { PostAfter(std::chrono::nanoseconds::zero(), std::move(block)); }

void SerialQueue::PostAfter(std::chrono::nanoseconds delay, Block block) {
    // The block may destroy this queue as soon as it is queued; the core outlives it for the wake-up.
    const std::shared_ptr<Core> core = core_;
    {
        vorlyn::MutexLock lock(core->mutex);
        if (core->stopping) {
            // Dropped outside the lock, below.
        } else if (delay <= std::chrono::nanoseconds::zero()) {
            core->ready.push_back(std::move(block));
        } else {
            core->delayed.emplace(std::pair{SerialQueueAfter(Clock::now(), delay), core->nextSequence++},
                                  std::move(block));
        }
    }
    core->wake.notify_all();
}

void SerialQueue::Sync(Block block) {
    if (IsCurrent()) {
        block();
        return;
    }
    struct Done {
        vorlyn::Mutex mutex;
        std::condition_variable signalled;
        bool done VORLYN_GUARDED_BY(mutex) = false;
    };
    // Signals when the posted block is destroyed: after it ran, or when the queue dropped it unrun.
    struct Signal {
        std::shared_ptr<Done> done;
        ~Signal() {
            {
                vorlyn::MutexLock lock(done->mutex);
                done->done = true;
            }
            done->signalled.notify_all();
        }
    };
    auto done = std::make_shared<Done>();
    auto signal = std::make_shared<Signal>();
    signal->done = done;
    Post([signal = std::move(signal), &block] { block(); });
    vorlyn::MutexLock lock(done->mutex);
    done->signalled.wait(lock.native(), [&]() VORLYN_REQUIRES(done->mutex) { return done->done; });
}

bool SerialQueue::IsCurrent() const { return std::this_thread::get_id() == core_->thread; }

SerialQueue::TimerId SerialQueue::StartTimer(std::chrono::nanoseconds interval, Block block) {
    const std::shared_ptr<Core> core = core_;  // a timer block may destroy this queue once it is armed
    TimerId id = 0;
    {
        vorlyn::MutexLock lock(core->mutex);
        id = core->nextTimer++;
        core->timers.emplace(id, Core::Timer{Clock::now(),
                                             std::chrono::duration_cast<Clock::duration>(
                                                 std::max(interval, kMinTimerInterval)),
                                             std::make_shared<Block>(std::move(block))});
    }
    core->wake.notify_all();
    return id;
}

void SerialQueue::CancelTimer(TimerId id) {
    std::shared_ptr<Block> dropped;
    vorlyn::MutexLock lock(core_->mutex);
    if (auto it = core_->timers.find(id); it != core_->timers.end()) {
        dropped = std::move(it->second.block);
        core_->timers.erase(it);
    }
}

}  // namespace vorlyn::platform
