#include "host/session/interaction/remote_interaction_queue.h"

namespace vorlyn {

RemoteInteractionQueue& RemoteInteractionQueue::Instance() {
    static RemoteInteractionQueue* const queue = new RemoteInteractionQueue();
    return *queue;
}

void RemoteInteractionQueue::Push(RemoteCommand command) {
    {
        MutexLock lock(mutex_);
        commands_.push_back(std::move(command));
    }
    changed_.notify_one();
}

bool RemoteInteractionQueue::Pop(RemoteCommand& out, std::chrono::milliseconds timeout) {
    MutexLock lock(mutex_);
    changed_.wait_for(lock.native(), timeout,
                      [this]() VORLYN_REQUIRES(mutex_) { return !commands_.empty() || stop_.load(); });
    if (commands_.empty()) {
        return false;
    }
    out = std::move(commands_.front());
    commands_.pop_front();
    return true;
}

void RemoteInteractionQueue::Reset() {
    MutexLock lock(mutex_);
    commands_.clear();
    stop_.store(false);
}

void RemoteInteractionQueue::Stop() {
    {
        MutexLock lock(mutex_);
        stop_.store(true);
    }
    changed_.notify_all();
}

std::size_t RemoteInteractionQueue::Size() const {
    MutexLock lock(mutex_);
    return commands_.size();
}

}  // namespace vorlyn
