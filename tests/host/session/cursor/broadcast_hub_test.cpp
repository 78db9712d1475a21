/*
 * Checks a hub that gives each subscriber a bounded queue of its own: Publish adds an item to the
 * queues, and WaitFor takes the oldest one for an id or blocks up to a limit. Publish returns
 * nothing without subscribers and otherwise the number of items dropped. The threaded tests cover
 * a waiter woken by a new item and one woken by its own removal.
 */
#include "host/session/cursor/broadcast_hub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

TEST(BroadcastHubTest, FullQueueDropsItsOldestItemAndOthersKeepEverything) {
    BroadcastHub<int> hub(3);
    // Subscribe returns the new id together with the number of subscribers, this one included.
    const auto [slow, first] = hub.Subscribe();
    const auto [fast, second] = hub.Subscribe();
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_NE(slow, fast);

    int item = 0;
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(hub.Publish(i), 0u);
        ASSERT_TRUE(hub.WaitFor(fast, item, 0ms));
        EXPECT_EQ(item, i);
    }
    EXPECT_EQ(hub.Publish(3), 0u);
    EXPECT_EQ(hub.Publish(4), 1u);  // only the slow subscriber's queue was full
    // The slow queue held 1, 2 and 3, its full capacity, so publishing 4 pushed out the 1.
    for (const int expected : {2, 3, 4}) {
        ASSERT_TRUE(hub.WaitFor(slow, item, 0ms));
        EXPECT_EQ(item, expected);
    }
    EXPECT_FALSE(hub.WaitFor(slow, item, 0ms));
}

TEST(BroadcastHubTest, NothingIsQueuedWithoutSubscribersAndIdsAreNeverReused) {
    BroadcastHub<int> hub(8);
    EXPECT_FALSE(hub.Publish(1).has_value());
    const std::uint64_t id = hub.Subscribe().first;
    // The result is the number of subscribers left; an id already removed gives no value.
    EXPECT_EQ(hub.Unsubscribe(id), 0u);
    EXPECT_FALSE(hub.Unsubscribe(id).has_value());
    EXPECT_FALSE(hub.HasSubscribers());
    EXPECT_GT(hub.Subscribe().first, id);
}

TEST(BroadcastHubTest, UnknownIdsGiveNothingAtOnceAndLeavingWakesTheWaiter) {
    BroadcastHub<int> hub(8);
    int item = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(hub.WaitFor(0, item, 5s));
    EXPECT_FALSE(hub.WaitFor(42, item, 5s));

    const std::uint64_t id = hub.Subscribe().first;
    std::thread leaver([&] {
        std::this_thread::sleep_for(50ms);
        hub.Unsubscribe(id);
    });
    EXPECT_FALSE(hub.WaitFor(id, item, 10s));
    leaver.join();
    // Shorter than any single wait above, so a call that sat out its limit would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(BroadcastHubTest, WaiterGetsAnItemPublishedWhileItWaits) {
    BroadcastHub<int> hub(8);
    // Subscribing before the thread starts matters, since an item published without subscribers is
    // not queued.
    const std::uint64_t id = hub.Subscribe().first;
    std::thread publisher([&] {
        std::this_thread::sleep_for(20ms);
        hub.Publish(7);
    });
    int item = 0;
    EXPECT_TRUE(hub.WaitFor(id, item, 10s));
    EXPECT_EQ(item, 7);
    publisher.join();
}

}  // namespace
}  // namespace vorlyn
