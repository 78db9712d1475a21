#pragma once

// The publish-and-subscribe core that the host's media broadcasters share (computer sound,
// microphone, camera, pointer shape): one bounded first-in first-out queue of items per
// subscriber. Ids count from 1 and are never reused; 0 never names a subscriber (it is what a
// failed subscribe returns).
//
// Not locked: the broadcaster calls it with its own mutex held and waits on its own condition
// variable, signalled whenever items are queued or a subscriber leaves:
//
//   vorlyn::MutexLock lock(mutex_);
//   return WaitAndPop(subscribers_, changed_, lock.native(), id, item, timeout);

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace vorlyn::hostmedia {

// What an item arriving at a full queue does.
enum class Overflow {
    DropOldest,  // the oldest item goes, the new one is appended
    DropAll,     // the whole queue goes (the subscriber then waits for a fresh start, e.g. a keyframe)
};

template <typename Item>
class SubscriberQueues {
public:
    SubscriberQueues(std::size_t bound, Overflow overflow) : bound_(bound), overflow_(overflow) {}

    std::uint64_t Add() {
        const std::uint64_t id = nextId_++;
        queues_.emplace(id, std::deque<Item>{});
        return id;
    }
    // False for an unknown id.
    bool Remove(std::uint64_t id) { return queues_.erase(id) != 0; }
    bool Contains(std::uint64_t id) const { return queues_.contains(id); }
    std::size_t Count() const { return queues_.size(); }

    // A copy for every subscriber; returns how many queued items were dropped to make room.
    std::size_t Publish(const Item& item) {
        std::size_t dropped = 0;
        for (auto& [id, queue] : queues_) {
            if (queue.size() >= bound_) {
                if (overflow_ == Overflow::DropAll) {
                    dropped += queue.size();
                    queue.clear();
                } else {
                    while (queue.size() >= bound_) {
                        queue.pop_front();
                        ++dropped;
                    }
                }
            }
            queue.push_back(item);
        }
        return dropped;
    }

    // The subscriber's oldest item; none when its queue is empty or the id unknown.
    std::optional<Item> Pop(std::uint64_t id) {
        const auto found = queues_.find(id);
        if (found == queues_.end() || found->second.empty()) return std::nullopt;
        Item item = std::move(found->second.front());
        found->second.pop_front();
        return item;
    }

    // The subscriber's queue itself, for broadcasters with rules of their own; null when unknown.
    std::deque<Item>* Queue(std::uint64_t id) {
        const auto found = queues_.find(id);
        return found == queues_.end() ? nullptr : &found->second;
    }

    void ClearAll() {
        for (auto& [id, queue] : queues_) queue.clear();
    }

private:
    std::size_t bound_;
    Overflow overflow_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, std::deque<Item>> queues_;
};

// With `lock` holding the broadcaster's mutex: takes the subscriber's oldest item into `item`,
// waiting on `changed` up to `timeout` for one. False on time-out, for an unknown id, and when the
// subscriber leaves while waiting.
template <typename Item>
bool WaitAndPop(SubscriberQueues<Item>& queues, std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                std::uint64_t id, Item& item, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (!queues.Contains(id)) return false;
        if (auto next = queues.Pop(id)) {
            item = std::move(*next);
            return true;
        }
        if (changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (auto last = queues.Pop(id)) {
                item = std::move(*last);
                return true;
            }
            return false;
        }
    }
}

}  // namespace vorlyn::hostmedia
