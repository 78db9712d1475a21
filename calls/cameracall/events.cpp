/*
 * A bounded hand-over to the main queue: Post counts an event in, and the queued task counts it
 * out just before HandleEvent runs.
 */
#include <atomic>

#include "calls/cameracall/camera_call.h"
#include "calls/cameracall/endpoint.h"
#include "platform/main_queue.h"

namespace vorlyn::remotecamera {

namespace {

constexpr std::uint32_t kMaxPendingEvents = 64;

std::atomic<std::uint32_t> pendingEvents{0};

void PostCounted(Event event) {
    platform::MainQueue::Instance().Post([event = std::move(event)] {
        pendingEvents.fetch_sub(1);
        HandleEvent(event);
    });
}

}  // namespace

void Post(Event event) {
    // Counting before testing keeps racing posters within the bound: with 64 waiting, a further
    // event reads 64 and is undone, unless it closes.
    if (pendingEvents.fetch_add(1) >= kMaxPendingEvents && !event.close) {
        pendingEvents.fetch_sub(1);
        return;
    }
    PostCounted(std::move(event));
}

void Invite(const std::shared_ptr<Endpoint>& endpoint) {
    if (!endpoint || endpoint->closed.load()) return;
    Post(Event{.endpoint = endpoint, .invite = true});
}

}  // namespace vorlyn::remotecamera
