#pragma once

// The ordered send queue for the call traffic of one connection: its own thread hands the queued
// messages to the send function one at a time, in the order they were pushed, so that call control
// stays in order with call media without blocking the pusher on the network.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "calls/wire/media_class.h"
#include "platform/mutex.h"

namespace vorlyn::hostcall {

class Outbox {
public:
    using SendFunction = std::function<bool(const std::uint8_t* data, std::size_t length)>;
    using Message = std::shared_ptr<const std::vector<std::uint8_t>>;

    // What may wait unsent; a push beyond it is dropped.
    static constexpr std::size_t kMaxQueuedBytes = 8u << 20;

    // A running outbox, or null when no thread could be had.
    static std::shared_ptr<Outbox> Start(SendFunction send);

    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Queues one whole message; false (dropped) once stopped, for an empty message, or while the
    // queue holds kMaxQueuedBytes.
    bool Push(MediaClass mediaClass, std::uint16_t argument, Message message, bool keyframe);
    // Drops what is queued and joins the thread after the message it is sending. Not from the send
    // function; a second call does nothing.
    void Stop();

private:
    explicit Outbox(SendFunction send);
    void Run();

    const SendFunction send_;
    Mutex mutex_;
    std::condition_variable wake_;
    std::deque<Message> queue_ VORLYN_GUARDED_BY(mutex_);
    std::size_t queuedBytes_ VORLYN_GUARDED_BY(mutex_) = 0;
    bool stopping_ VORLYN_GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

}  // namespace vorlyn::hostcall
