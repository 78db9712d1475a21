#pragma once

// The one queue between the upstream receivers of every viewer connection and the single thread that applies
// remote input and remote actions.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>

#include "host/session/interaction/remote_command.h"
#include "platform/mutex.h"

namespace vorlyn {

class RemoteInteractionQueue {
public:
    // The process-wide queue, made on first use and never destroyed.
    static RemoteInteractionQueue& Instance();

    // Appends the command and wakes the consumer. A mouse move right behind a queued move of the same source (and
    // the same gate and wParam) only replaces that move's position: a burst of moves takes one slot and the
    // injector applies the latest position.
    void Push(RemoteCommand command);
    // Waits at most `timeout` for a command or the stop flag. True with the front command moved into `out` (also
    // while stopping); false when the queue stayed empty or is empty and stopping.
    bool Pop(RemoteCommand& out, std::chrono::milliseconds timeout);
    // Drops every queued command and clears the stop flag.
    void Reset();
    // Sets the stop flag and wakes every waiter.
    void Stop();

    std::size_t Size() const;
    bool Stopping() const { return stop_.load(); }

private:
    mutable Mutex mutex_;
    std::condition_variable changed_;
    std::deque<RemoteCommand> commands_ VORLYN_GUARDED_BY(mutex_);
    std::atomic<bool> stop_{false};
};

}  // namespace vorlyn
