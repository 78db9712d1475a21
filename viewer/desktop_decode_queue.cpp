#include "viewer/desktop_decode_queue.h"

#include <system_error>
#include <utility>

namespace vorlyn {

DesktopDecodeQueue::DesktopDecodeQueue(std::uint64_t taskLimit, std::uint64_t byteLimit)
    : taskLimit_(taskLimit), byteLimit_(byteLimit), worker_(&DesktopDecodeQueue::Run, this) {}

std::unique_ptr<DesktopDecodeQueue> DesktopDecodeQueue::Start(std::uint64_t taskLimit, std::uint64_t byteLimit) {
    try {
        return std::unique_ptr<DesktopDecodeQueue>(new DesktopDecodeQueue(taskLimit, byteLimit));
    } catch (const std::system_error&) {
        return nullptr;
    }
}

DesktopDecodeQueue::~DesktopDecodeQueue() { Stop(); }

bool DesktopDecodeQueue::Post(std::uint64_t bytes, Task task) {
    {
        MutexLock lock(mutex_);
        spaceAvailable_.wait(lock.native(), [&]() VORLYN_REQUIRES(mutex_) {
            // A task larger than the byte limit still goes into an empty queue, so it never waits forever.
            return stopping_ ||
                   (tasks_.size() < taskLimit_ && (tasks_.empty() || queuedBytes_ + bytes <= byteLimit_));
        });
        if (stopping_) return false;
        queuedBytes_ += bytes;
        tasks_.push_back({bytes, std::move(task)});
    }
    workAvailable_.notify_one();
    return true;
}

void DesktopDecodeQueue::Stop() {
    std::deque<Entry> dropped;
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        dropped.swap(tasks_);
        queuedBytes_ = 0;
    }
    // The queued tasks are destroyed unrun, outside the lock.
    dropped.clear();
    workAvailable_.notify_all();
    spaceAvailable_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void DesktopDecodeQueue::Run() {
    for (;;) {
        Task task;
        {
            MutexLock lock(mutex_);
            workAvailable_.wait(lock.native(), [this]() VORLYN_REQUIRES(mutex_) { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            // The charge goes back as the task is taken: the task being decoded holds no room in the queue.
            task = std::move(tasks_.front().task);
            queuedBytes_ -= tasks_.front().bytes;
            tasks_.pop_front();
        }
        spaceAvailable_.notify_all();
        task();
    }
}

}  // namespace vorlyn
