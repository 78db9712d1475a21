#pragma once

// The pointer-shape packets of the publisher, for every viewer connection that has the channel on.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <vector>

#include "host/session/media/subscriber_queues.h"
#include "platform/mutex.h"

namespace vorlyn::hostcursor {

class CursorBroadcaster {
public:
    static constexpr std::size_t kQueueBound = 8;

    // The process-wide broadcaster, made on first use and never destroyed.
    static CursorBroadcaster& Instance();

    // Never fails. A new subscriber is owed the whole current image: the publisher sends it in full next.
    std::uint64_t Subscribe();
    // 0 and unknown ids are ignored.
    void Unsubscribe(std::uint64_t id);
    bool HasSubscribers() const;
    // The subscriber's oldest packet, waiting up to `timeoutMs`; false on time-out and at once for id 0 or an
    // unknown id.
    bool WaitForPacket(std::uint64_t id, std::vector<std::uint8_t>& packet, std::uint32_t timeoutMs);
    // A copy to every subscriber; ignored when empty or without subscribers.
    void Publish(const std::vector<std::uint8_t>& packet);
    std::uint64_t PublishedCount() const;

    CursorBroadcaster() = default;

private:
    mutable vorlyn::Mutex mutex_;
    std::condition_variable packetsChanged_;
    hostmedia::SubscriberQueues<std::vector<std::uint8_t>> subscribers_ VORLYN_GUARDED_BY(mutex_){
        kQueueBound, hostmedia::Overflow::DropOldest};
    std::atomic<std::uint64_t> published_{0};
};

}  // namespace vorlyn::hostcursor
