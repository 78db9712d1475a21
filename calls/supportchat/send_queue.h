#pragma once

// The one ordered worker of support chat: every record sent to a peer and every history save or erase runs on it,
// one item at a time, in the order the items were posted from whatever thread. Posting never waits for the items.

#include <chrono>
#include <functional>

#include "platform/serial_queue.h"

namespace vorlyn::chatwire {

class SendQueue {
public:
    using Deadline = std::chrono::steady_clock::time_point;
    // Does the item's work and says whether it succeeded. It must give up by the deadline it is handed (or by a
    // shorter limit of its own, as connections bound their writes), so that one stalled peer holds up the chats of
    // the others for a bounded time only.
    using Work = std::function<bool(Deadline deadline)>;
    // Hears the item's outcome on the worker, right after it ran: false marks a line "not sent".
    using Done = std::function<void(bool succeeded)>;

    // The longest an item may wait for its peer or its disk.
    static constexpr std::chrono::seconds kItemLimit{10};

    SendQueue();

    void Post(Work work, Done done = {});
    // Returns when every item posted before it has run.
    void Flush();

private:
    // Items still queued when the queue goes (at process exit) are dropped unrun.
    platform::SerialQueue queue_;
};

}  // namespace vorlyn::chatwire
