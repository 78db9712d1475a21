#pragma once

// A one-item, latest-only hand-off between two capture stages: a newer item replaces an untaken older one, so a
// stage that falls behind never works through stale pictures.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace vorlyn {

enum class MailboxPut {
    Stored,      // the mailbox was empty
    Superseded,  // an untaken item was replaced
    Dropped,     // the mailbox is closed
};

template <typename Item>
class LatestCaptureMailbox {
public:
    // Drops any held item and accepts items again.
    void Open() {
        std::lock_guard lock(mutex_);
        item_.reset();
        closed_ = false;
    }

    // Drops any held item, refuses further ones and wakes every waiter.
    void Close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            item_.reset();
        }
        cv_.notify_all();
    }

    // Stores `item`. When an untaken item is replaced, `onSupersede(item, older)` runs first, under the lock, so
    // the newer item can inherit what the older one carried.
    template <typename OnSupersede>
    MailboxPut Put(Item item, OnSupersede&& onSupersede) {
        MailboxPut result = MailboxPut::Stored;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return MailboxPut::Dropped;
            }
            if (item_) {
                onSupersede(item, *item_);
                result = MailboxPut::Superseded;
            }
            item_ = std::move(item);
        }
        cv_.notify_one();
        return result;
    }

    // Waits up to `timeout` for an item; nothing when the mailbox is closed or the time ran out.
    std::optional<Item> Take(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [this] { return closed_ || item_.has_value(); });
        if (closed_ || !item_) {
            return std::nullopt;
        }
        std::optional<Item> taken = std::move(item_);
        item_.reset();
        return taken;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Item> item_;
    bool closed_ = false;
};

}  // namespace vorlyn
