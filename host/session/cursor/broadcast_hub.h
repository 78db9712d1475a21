#pragma once

// The publish-and-subscribe hub that the host's media broadcasters share: one producer publishes items, any number
// of subscribers (ids from 1, never reused) each read their own bounded first-in first-out queue at their own pace.
// An item that finds a queue full pushes the oldest one out.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <optional>

#include "platform/mutex.h"

namespace vorlyn {

template <typename Item>
class BroadcastHub {
public:
    explicit BroadcastHub(std::size_t queueBound) : queueBound_(queueBound == 0 ? 1 : queueBound) {}

    // A new subscriber with an empty queue; returns its id and the number of subscribers now.
    std::pair<std::uint64_t, std::size_t> Subscribe() {
        MutexLock lock(mutex_);
        const std::uint64_t id = nextId_++;
        queues_.emplace(id, std::deque<Item>{});
        return {id, queues_.size()};
    }

    // Removes the subscriber and its queue and wakes every waiter; the subscribers left, or empty for an unknown id.
    std::optional<std::size_t> Unsubscribe(std::uint64_t id) {
        std::optional<std::size_t> remaining;
        {
            MutexLock lock(mutex_);
            if (queues_.erase(id) != 0) remaining = queues_.size();
        }
        wake_.notify_all();
        return remaining;
    }

    bool HasSubscribers() const {
        MutexLock lock(mutex_);
        return !queues_.empty();
    }

    // Appends a copy of `item` to every queue and wakes the waiters; the number of queues that dropped their
    // oldest item to make room. Nothing is queued without subscribers (returns empty then).
    std::optional<std::size_t> Publish(const Item& item) {
        std::size_t dropped = 0;
        {
            MutexLock lock(mutex_);
            if (queues_.empty()) return std::nullopt;
            for (auto& [id, queue] : queues_) {
                if (queue.size() >= queueBound_) {
                    queue.pop_front();
                    ++dropped;
                }
                queue.push_back(item);
            }
        }
        wake_.notify_all();
        return dropped;
    }

    // Takes the subscriber's oldest item, waiting up to `timeout` for one. False on time-out, and at once for an
    // unknown id or one that leaves while waiting.
    bool WaitFor(std::uint64_t id, Item& out, std::chrono::milliseconds timeout) {
        MutexLock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const auto found = queues_.find(id);
            if (found == queues_.end()) return false;
            if (!found->second.empty()) {
                out = std::move(found->second.front());
                found->second.pop_front();
                return true;
            }
            if (wake_.wait_until(lock.native(), deadline) == std::cv_status::timeout) {
                const auto again = queues_.find(id);
                if (again == queues_.end() || again->second.empty()) return false;
            }
        }
    }

    // Empties every queue.
    void Clear() {
        MutexLock lock(mutex_);
        for (auto& [id, queue] : queues_) queue.clear();
    }

private:
    const std::size_t queueBound_;
    mutable Mutex mutex_;
    std::condition_variable wake_;
    std::map<std::uint64_t, std::deque<Item>> queues_ VORLYN_GUARDED_BY(mutex_);
    std::uint64_t nextId_ VORLYN_GUARDED_BY(mutex_) = 1;
};

}  // namespace vorlyn
