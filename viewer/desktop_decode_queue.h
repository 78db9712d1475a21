#pragma once

// Moves the decoding of a session's picture off its receive thread. One worker runs the posted tasks
// strictly in order. The queue is bounded by a number of tasks and by the payload bytes the queued
// tasks hold; a full queue blocks the poster, so a slow decoder slows down reading and the
// back-pressure reaches the host through the transport.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "platform/mutex.h"

namespace vorlyn {

class DesktopDecodeQueue {
public:
    using Task = std::move_only_function<void()>;

    // The viewer's limits.
    static constexpr std::uint64_t kSessionTaskLimit = 4;
    static constexpr std::uint64_t kSessionByteLimit = 32u << 20;

    // A queue with its worker running, or null when no thread could be had (the session must end).
    static std::unique_ptr<DesktopDecodeQueue> Start(std::uint64_t taskLimit, std::uint64_t byteLimit);

    ~DesktopDecodeQueue();
    DesktopDecodeQueue(const DesktopDecodeQueue&) = delete;
    DesktopDecodeQueue& operator=(const DesktopDecodeQueue&) = delete;

    // Queues a task that owns everything it uses, charged `bytes`. Waits while the task limit is
    // reached, or while other tasks are queued and the charge would pass the byte limit (a task larger
    // than the limit waits for an empty queue). False, the task destroyed unrun, once stopped.
    bool Post(std::uint64_t bytes, Task task);

    // Destroys the queued tasks unrun, lets the running one finish, wakes a blocked poster and joins
    // the worker. From the poster's thread, never from a task; a second call does nothing.
    void Stop();

private:
    struct Entry {
        std::uint64_t bytes = 0;
        Task task;
    };

    DesktopDecodeQueue(std::uint64_t taskLimit, std::uint64_t byteLimit);
    void Run();

    const std::uint64_t taskLimit_;
    const std::uint64_t byteLimit_;
    Mutex mutex_;
    std::uint64_t queuedBytes_ VORLYN_GUARDED_BY(mutex_) = 0;
    bool stopping_ VORLYN_GUARDED_BY(mutex_) = false;
    std::condition_variable workAvailable_;
    std::condition_variable spaceAvailable_;
    std::deque<Entry> tasks_ VORLYN_GUARDED_BY(mutex_);
    std::thread worker_;
};

}  // namespace vorlyn
