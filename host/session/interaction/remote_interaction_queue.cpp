/*
 * Passes commands from any number of pushing threads to the consumer in arrival order, with one
 * mutex over the deque and a condition variable to end waits. Merging looks only at the last
 * entry, so a move never jumps over a click or key queued in between.
 */
#include "host/session/interaction/remote_interaction_queue.h"

#include "host/session/stream/input_messages.h"

namespace vorlyn {

RemoteInteractionQueue& RemoteInteractionQueue::Instance() {
    // As the object is never deleted, threads still running at process exit can go on using it.
    static RemoteInteractionQueue* const queue = new RemoteInteractionQueue();
    return *queue;
}

namespace {

bool IsMove(const RemoteCommand& command) {
    return command.kind == RemoteCommand::kInput && command.packet.message == stream::kMessageMouseMove;
}

bool MergesInto(const RemoteCommand& queued, const RemoteCommand& move) {
    return IsMove(queued) && IsMove(move) && queued.source == move.source && queued.gate == move.gate &&
           queued.loopback == move.loopback && queued.packet.wParam == move.packet.wParam;
}

}  // namespace

void RemoteInteractionQueue::Push(RemoteCommand command) {
    {
        MutexLock lock(mutex_);
        if (!commands_.empty() && MergesInto(commands_.back(), command)) {
            // The queued entry keeps its own sequence: move 8 merged into move 7 comes out as 7
            // with the position of 8. No wake-up is needed, as the entry was announced when it was
            // appended.
            commands_.back().packet.lParam = command.packet.lParam;
            return;
        }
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
        // Set under the mutex so that a consumer between testing its condition and going to sleep
        // cannot miss the wake-up.
        stop_.store(true);
    }
    changed_.notify_all();
}

std::size_t RemoteInteractionQueue::Size() const {
    MutexLock lock(mutex_);
    return commands_.size();
}

}  // namespace vorlyn
