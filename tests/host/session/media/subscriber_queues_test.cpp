/*
 * Exercises bounded queues in which one published item goes to every subscriber. The parameterised
 * test publishes without reading, then compares what is left and what was dropped under each
 * overflow rule; the other tests cover ids and waiting. Where threads share the queues, calls are
 * made under a mutex, and each change made by another thread is followed by a notify on the
 * condition variable.
 */
#include "host/session/media/subscriber_queues.h"

#include <gtest/gtest.h>

#include <thread>

namespace vorlyn::hostmedia {
namespace {

using namespace std::chrono_literals;

struct OverflowCase {
    const char* name;
    Overflow overflow;
    int published;
    std::vector<int> expected;  // what the subscriber then reads
    std::size_t dropped;
};

class OverflowTest : public ::testing::TestWithParam<OverflowCase> {};

TEST_P(OverflowTest, FullQueueFollowsItsRule) {
    const OverflowCase& c = GetParam();
    SubscriberQueues<int> queues(3, c.overflow);
    const std::uint64_t slow = queues.Add();
    std::size_t dropped = 0;
    for (int i = 1; i <= c.published; ++i) dropped += queues.Publish(i);
    EXPECT_EQ(dropped, c.dropped);
    std::vector<int> read;
    while (auto item = queues.Pop(slow)) read.push_back(*item);
    EXPECT_EQ(read, c.expected);
}

// The bound is 3 and nothing is read meanwhile. With DropAll and 7 items, 4 pushes out 1 to 3 and
// 7 pushes out 4 to 6, so 6 are dropped and only 7 is left.
INSTANTIATE_TEST_SUITE_P(Queues, OverflowTest,
                         ::testing::Values(OverflowCase{"under_bound", Overflow::DropOldest, 3, {1, 2, 3}, 0},
                                           OverflowCase{"oldest_goes", Overflow::DropOldest, 5, {3, 4, 5}, 2},
                                           OverflowCase{"all_go", Overflow::DropAll, 4, {4}, 3},
                                           OverflowCase{"all_go_twice", Overflow::DropAll, 7, {7}, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SubscriberQueues, IdsStartAtOneAndAreNeverReused) {
    SubscriberQueues<int> queues(8, Overflow::DropOldest);
    const std::uint64_t first = queues.Add();
    EXPECT_EQ(first, 1u);
    EXPECT_TRUE(queues.Remove(first));
    EXPECT_FALSE(queues.Remove(first));
    EXPECT_FALSE(queues.Remove(0));
    // Id 1 stays retired, so a stale id cannot reach a later subscriber's queue.
    EXPECT_EQ(queues.Add(), 2u);
    // Each subscriber reads every item at its own pace.
    const std::uint64_t late = queues.Add();
    queues.Publish(5);
    EXPECT_EQ(queues.Pop(2), 5);
    EXPECT_EQ(queues.Pop(late), 5);
    EXPECT_FALSE(queues.Pop(late));
    EXPECT_FALSE(queues.Pop(first));
}

TEST(SubscriberQueues, WaitEndsOnAnItemATimeOutOrTheSubscriberLeaving) {
    std::mutex mutex;
    std::condition_variable changed;
    SubscriberQueues<int> queues(8, Overflow::DropOldest);
    std::uint64_t id = 0;
    {
        std::unique_lock lock(mutex);
        id = queues.Add();
    }
    int item = 0;
    {
        std::unique_lock lock(mutex);
        EXPECT_FALSE(WaitAndPop(queues, changed, lock, id, item, 30ms));
        EXPECT_FALSE(WaitAndPop(queues, changed, lock, 99, item, 10s));  // unknown: at once
    }
    std::thread publisher([&] {
        std::this_thread::sleep_for(20ms);
        {
            std::lock_guard lock(mutex);
            queues.Publish(42);
        }
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        // If the publisher runs before this wait begins, the item is already queued and the call
        // still succeeds.
        EXPECT_TRUE(WaitAndPop(queues, changed, lock, id, item, 10s));
        EXPECT_EQ(item, 42);
    }
    publisher.join();
    std::thread leaver([&] {
        std::this_thread::sleep_for(20ms);
        {
            std::lock_guard lock(mutex);
            queues.Remove(id);
        }
        changed.notify_all();
    });
    // A time-out would also return false, so the elapsed time, well under the 10 s limit, is what
    // shows that the removal ended the wait.
    const auto start = std::chrono::steady_clock::now();
    {
        std::unique_lock lock(mutex);
        EXPECT_FALSE(WaitAndPop(queues, changed, lock, id, item, 10s));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    leaver.join();
}

}  // namespace
}  // namespace vorlyn::hostmedia
