/*
 * Turns each posted item and its outcome callback into one job on a serial queue.
 */
#include "calls/supportchat/send_queue.h"

#include <utility>

namespace vorlyn::chatwire {

SendQueue::SendQueue() : queue_("chat-send") {}

void SendQueue::Post(Work work, Done done) {
    queue_.Post([work = std::move(work), done = std::move(done)] {
        // The ten seconds start when the item runs, not when it was posted.
        const bool succeeded = work(std::chrono::steady_clock::now() + kItemLimit);
        if (done) done(succeeded);
    });
}

void SendQueue::Flush() { queue_.Sync([] {}); }

}  // namespace vorlyn::chatwire
