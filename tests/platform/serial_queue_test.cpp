#include "platform/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlyn::platform {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueueTest, RunsBlocksInOrderOnItsOwnThread) {
    SerialQueue queue("test.order");
    std::vector<int> order;  // touched only on the queue
    std::atomic<int> offQueue = 0;
    for (int i = 0; i < 100; ++i) {
        queue.Post([&, i] {
            if (!queue.IsCurrent()) ++offQueue;
            order.push_back(i);
        });
    }
    queue.Sync([] {});
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(offQueue, 0);
    EXPECT_FALSE(queue.IsCurrent());
}

TEST(SerialQueueTest, SyncFromTheQueueRunsInline) {
    SerialQueue queue("test.inline");
    bool inner = false;
    queue.Sync([&] { queue.Sync([&] { inner = queue.IsCurrent(); }); });
    EXPECT_TRUE(inner);
}

TEST(SerialQueueTest, PostAfterWaitsForItsDelay) {
    SerialQueue queue("test.after");
    const auto posted = std::chrono::steady_clock::now();
    std::atomic<bool> ran = false;
    std::chrono::steady_clock::time_point ranAt;
    queue.PostAfter(200ms, [&] {
        ranAt = std::chrono::steady_clock::now();
        ran = true;
    });
    queue.Post([] {});
    queue.Sync([] {});
    EXPECT_FALSE(ran) << "a delayed block must not overtake its delay";
    while (!ran) std::this_thread::sleep_for(1ms);
    queue.Sync([] {});
    EXPECT_GE(ranAt - posted, 200ms);
}

TEST(SerialQueueTest, TimerFiresAtOnceThenRepeatsUntilCancelled) {
    SerialQueue queue("test.timer");
    std::atomic<int> fires = 0;
    const auto id = queue.StartTimer(2ms, [&] { ++fires; });
    while (fires < 3) std::this_thread::sleep_for(1ms);
    queue.CancelTimer(id);
    queue.Sync([] {});
    const int afterCancel = fires;
    std::this_thread::sleep_for(20ms);
    queue.Sync([] {});
    EXPECT_EQ(fires, afterCancel);
}

TEST(SerialQueueTest, TimerCancelledFromItsOwnFireStopsAtOnce) {
    SerialQueue queue("test.selfcancel");
    std::atomic<int> fires = 0;
    SerialQueue::TimerId id = 0;
    queue.Sync([&] {
        id = queue.StartTimer(1ms, [&] {
            ++fires;
            queue.CancelTimer(id);
        });
    });
    while (fires == 0) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(10ms);
    queue.Sync([] {});
    EXPECT_EQ(fires, 1);
}

TEST(SerialQueueTest, DestructionDropsBlocksNotRunYet) {
    std::atomic<bool> laterRan = false;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    {
        SerialQueue queue("test.drop");
        queue.PostAfter(10s, [&, token] { laterRan = true; });
        token.reset();
    }
    EXPECT_FALSE(laterRan);
    EXPECT_TRUE(watch.expired()) << "dropped blocks must release what they captured";
}

TEST(SerialQueueTest, DestroyedFromItsOwnBlockWithoutWaitingForItself) {
    auto queue = std::make_unique<SerialQueue>("test.self");
    SerialQueue* raw = queue.get();
    std::atomic<bool> finished = false;
    raw->Post([&] {
        queue.reset();
        finished = true;
    });
    while (!finished) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(queue, nullptr);
}

}  // namespace
}  // namespace vorlyn::platform
