/*
 * Pins down the order in which the queue runs blocks and when its pumps return. Post and PostAfter
 * add blocks, also from other threads; RunPending runs what is due and returns, while Run and
 * RunFor wait for more until Stop is called or, for RunFor, the time is up. The wake descriptor
 * and TimeToNextBlock serve a foreign event loop, which can sleep on them and then call
 * RunPending.
 */
#include "platform/main_queue.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vorlyn::platform {
namespace {

using namespace std::chrono_literals;

TEST(MainQueueTest, RunPendingRunsImmediatePostsInOrder) {
    MainQueue queue;
    std::vector<int> ran;
    for (int i = 0; i < 100; ++i) queue.Post([&ran, i] { ran.push_back(i); });

    EXPECT_EQ(queue.RunPending(), 100u);
    ASSERT_EQ(ran.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
    EXPECT_EQ(queue.RunPending(), 0u);
}

TEST(MainQueueTest, DelayedBlocksWaitForTheirTimeAndRunByDueTime) {
    MainQueue queue;
    using Clock = std::chrono::steady_clock;
    std::vector<std::string> ran;
    Clock::time_point slowRanAt;
    const Clock::time_point postedAt = Clock::now();
    // Posted first but due last, so the expected order can only come from due times. Its Stop ends
    // the RunFor below long before the 10 s are over.
    queue.PostAfter(80ms, [&] {
        ran.push_back("slow");
        slowRanAt = Clock::now();
        queue.Stop();
    });
    queue.PostAfter(20ms, [&] { ran.push_back("quick"); });
    queue.Post([&] { ran.push_back("now"); });

    EXPECT_EQ(queue.RunPending(), 1u);
    EXPECT_EQ(ran, std::vector<std::string>{"now"});

    EXPECT_EQ(queue.RunFor(10s), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "quick", "slow"}));
    // Only the lower bound is checked, since a busy machine may run the block late. postedAt is
    // read before the post, so the measured gap cannot come out too short.
    EXPECT_GE(slowRanAt - postedAt, 80ms);
}

TEST(MainQueueTest, RunForReturnsAfterItsTimeWithoutRunningLaterBlocks) {
    MainQueue queue;
    bool ran = false;
    queue.PostAfter(1h, [&] { ran = true; });
    EXPECT_EQ(queue.RunFor(30ms), 0u);
    EXPECT_FALSE(ran);
}

TEST(MainQueueTest, ABlockPostedByABlockRunsOnTheNextPump) {
    MainQueue queue;
    std::vector<int> ran;
    queue.Post([&] {
        ran.push_back(1);
        queue.Post([&] { ran.push_back(2); });
    });

    // One pump takes only the blocks that were queued when it began; otherwise a block that posts
    // itself again could keep RunPending from returning.
    EXPECT_EQ(queue.RunPending(), 1u);
    EXPECT_EQ(ran, std::vector<int>{1});
    EXPECT_EQ(queue.RunPending(), 1u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(MainQueueTest, RunKeepsRunningBlocksPostedByBlocksUntilStopped) {
    MainQueue queue;
    int depth = 0;
    // A named std::function lets the block post itself. The first post and 49 reposts bring depth
    // to 50, where Stop ends Run; nest outlives every call because Run returns first.
    std::function<void()> nest = [&] {
        if (++depth < 50) queue.Post(nest);
        else queue.Stop();
    };
    queue.Post(nest);
    queue.Run();
    EXPECT_EQ(depth, 50);
}

TEST(MainQueueTest, StopBeforeRunMakesRunReturnAtOnce) {
    MainQueue queue;
    // A stop with no run active is remembered; if it were lost, Run would wait forever on the
    // empty queue.
    queue.Stop();
    queue.Run();
    // That stop was used up: the next run waits for its block.
    bool ran = false;
    queue.PostAfter(10ms, [&] {
        ran = true;
        queue.Stop();
    });
    EXPECT_EQ(queue.RunFor(10s), 1u);
    EXPECT_TRUE(ran);
}

TEST(MainQueueTest, PostsFromManyThreadsAllArriveInEachThreadsOrder) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    MainQueue queue;
    std::vector<std::vector<int>> seen(kThreads);  // touched by the consumer thread only
    std::thread consumer([&] { queue.Run(); });

    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&queue, &seen, t] {
            for (int i = 0; i < kPerThread; ++i) queue.Post([&seen, t, i] { seen[t].push_back(i); });
        });
    }
    for (auto& producer : producers) producer.join();
    // Posted after the producers are joined, so it queues behind all 16,000 blocks and Run cannot
    // end before they have run.
    queue.Post([&] { queue.Stop(); });
    consumer.join();

    // Reading seen is free of races once the consumer is joined. Order is checked within each
    // producer only, as the threads may interleave in any way.
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread)) << "thread " << t;
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST(MainQueueTest, RunWakesForAPostFromAnotherThread) {
    MainQueue queue;
    std::atomic<bool> ran{false};
    std::thread consumer([&] { queue.Run(); });
    // If this is too short the test still passes, but without exercising the wake-up.
    std::this_thread::sleep_for(20ms);  // let Run go to sleep on an empty queue
    queue.Post([&] {
        ran = true;
        queue.Stop();
    });
    consumer.join();
    EXPECT_TRUE(ran);
}

TEST(MainQueueTest, HugeDelaysDoNotOverflow) {
    MainQueue queue;
    bool ran = false;
    // Added plainly to the current time, this delay would overflow and could land in the past,
    // making the block due at once. The negative delay below counts as already due, and its Stop
    // ends a RunFor whose own limit is just as huge.
    queue.PostAfter(std::chrono::milliseconds::max(), [&] { ran = true; });
    queue.PostAfter(-5ms, [&] { queue.Stop(); });
    EXPECT_EQ(queue.RunFor(std::chrono::milliseconds::max()), 1u);
    EXPECT_FALSE(ran);
}

// Whether the wake descriptor becomes readable within `timeout`.
bool WakeReadable(const MainQueue& queue, std::chrono::milliseconds timeout) {
    pollfd watched{.fd = queue.WakeDescriptor(), .events = POLLIN, .revents = 0};
    // A timeout of 0 makes poll answer without waiting. POLLIN is tested as well because poll also
    // returns 1 for an error or hang-up.
    return ::poll(&watched, 1, static_cast<int>(timeout.count())) == 1 && (watched.revents & POLLIN) != 0;
}

TEST(MainQueueTest, WakeDescriptorLetsAnotherLoopDrainPostsFromOtherThreads) {
    MainQueue queue;
    ASSERT_GE(queue.WakeDescriptor(), 0);
    EXPECT_FALSE(WakeReadable(queue, 0ms));

    std::vector<int> ran;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) queue.Post([&ran, i] { ran.push_back(i); });
    });
    ASSERT_TRUE(WakeReadable(queue, 10s));
    // The descriptor may turn readable after the first post, so the join is needed before exactly
    // three blocks can be expected.
    poster.join();

    EXPECT_EQ(queue.RunPending(), 3u);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(WakeReadable(queue, 0ms));
}

TEST(MainQueueTest, WakeDescriptorStaysReadableForBlocksPostedDuringADrain) {
    MainQueue queue;
    bool secondRan = false;
    queue.Post([&] { queue.Post([&] { secondRan = true; }); });

    EXPECT_EQ(queue.RunPending(), 1u);
    EXPECT_TRUE(WakeReadable(queue, 0ms)) << "the block posted by the first one would wait for an unrelated wake-up";
    EXPECT_EQ(queue.RunPending(), 1u);
    EXPECT_TRUE(secondRan);
    EXPECT_FALSE(WakeReadable(queue, 0ms));
}

TEST(MainQueueTest, RunResetsTheWakeDescriptor) {
    MainQueue queue;
    queue.Post([&] { queue.Stop(); });
    ASSERT_TRUE(WakeReadable(queue, 0ms));
    // Run has to clear the descriptor just as RunPending does, or a loop polling it later would
    // wake for nothing.
    queue.Run();
    EXPECT_FALSE(WakeReadable(queue, 0ms));
}

TEST(MainQueueTest, InstanceIsOneQueue) { EXPECT_EQ(&MainQueue::Instance(), &MainQueue::Instance()); }

TEST(MainQueueTest, TimeToNextBlockTellsAnEventLoopWhenToPump) {
    MainQueue queue;
    EXPECT_EQ(queue.TimeToNextBlock(), std::nullopt);

    queue.PostAfter(10s, [] {});
    const std::optional<std::chrono::milliseconds> later = queue.TimeToNextBlock();
    ASSERT_TRUE(later.has_value());
    // Some time passes between the post and the query, so the result lies just under 10 s; the
    // bound leaves a second for delays.
    EXPECT_GT(*later, 9s);
    EXPECT_LE(*later, 10s);

    queue.Post([] {});
    EXPECT_EQ(queue.TimeToNextBlock(), 0ms);
    queue.RunPending();
    // Comparing an empty optional with a value yields false here, so this also fails if the
    // delayed block was lost.
    EXPECT_GT(queue.TimeToNextBlock(), 9s);
}

}  // namespace
}  // namespace vorlyn::platform
