// The decode queue's limits: at most four queued tasks, the byte rule, and Stop with a blocked
// poster or queued tasks.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <random>
#include <thread>

#include "viewer/desktop_decode_queue.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1u << 20;
// Long enough for a wrongly admitted post to have returned; the tests never rely on it being short.
constexpr auto kSettle = 200ms;
constexpr auto kGenerous = 10s;

// Holds the worker inside a task until released.
class BusyWorker {
public:
    explicit BusyWorker(DesktopDecodeQueue& queue) {
        EXPECT_TRUE(queue.Post(0, [this] {
            started_.count_down();
            release_.wait();
            finished_.store(true);
        }));
        started_.wait();
    }
    void Release() { release_.count_down(); }
    bool Finished() const { return finished_.load(); }

private:
    std::latch started_{1};
    std::latch release_{1};
    std::atomic<bool> finished_{false};
};

std::future<bool> PostAsync(DesktopDecodeQueue& queue, std::uint64_t bytes, DesktopDecodeQueue::Task task) {
    return std::async(std::launch::async, [&queue, bytes, task = std::move(task)]() mutable {
        return queue.Post(bytes, std::move(task));
    });
}

TEST(DesktopDecodeQueue, AFifthTaskWaitsForTheWorker) {
    auto queue = DesktopDecodeQueue::Start(4, 32 * kMiB);
    ASSERT_TRUE(queue);
    BusyWorker busy(*queue);
    std::vector<int> order;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue->Post(1, [&order, i] { order.push_back(i); }));

    std::future<bool> fifth = PostAsync(*queue, 1, [&order] { order.push_back(4); });
    EXPECT_EQ(fifth.wait_for(kSettle), std::future_status::timeout) << "four tasks are queued";
    busy.Release();
    ASSERT_EQ(fifth.wait_for(kGenerous), std::future_status::ready);
    EXPECT_TRUE(fifth.get());
    queue->Stop();  // may drop what has not run yet; what ran, ran in order
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int>(i));
}

TEST(DesktopDecodeQueue, ByteLimitWaitsUnlessTheQueueIsEmpty) {
    auto queue = DesktopDecodeQueue::Start(4, 32 * kMiB);
    ASSERT_TRUE(queue);
    BusyWorker busy(*queue);
    // Alone in the queue, a task larger than the limit goes in at once.
    ASSERT_TRUE(queue->Post(40 * kMiB, [] {}));
    std::future<bool> second = PostAsync(*queue, 20 * kMiB, [] {});
    EXPECT_EQ(second.wait_for(kSettle), std::future_status::timeout) << "40 + 20 MiB exceed the limit";
    busy.Release();
    ASSERT_EQ(second.wait_for(kGenerous), std::future_status::ready);
    EXPECT_TRUE(second.get());
}

TEST(DesktopDecodeQueue, StopReleasesABlockedPosterWithoutRunningItsTask) {
    auto queue = DesktopDecodeQueue::Start(1, 32 * kMiB);
    ASSERT_TRUE(queue);
    BusyWorker busy(*queue);
    ASSERT_TRUE(queue->Post(1, [] {}));
    std::atomic<bool> ran{false};
    std::future<bool> blocked = PostAsync(*queue, 1, [&ran] { ran.store(true); });
    EXPECT_EQ(blocked.wait_for(kSettle), std::future_status::timeout);

    std::thread stopper([&] { queue->Stop(); });
    ASSERT_EQ(blocked.wait_for(kGenerous), std::future_status::ready);
    EXPECT_FALSE(blocked.get());
    busy.Release();
    stopper.join();
    EXPECT_FALSE(ran.load());
}

TEST(DesktopDecodeQueue, StopFinishesTheRunningTaskAndDropsTheQueuedOnes) {
    auto queue = DesktopDecodeQueue::Start(4, 32 * kMiB);
    ASSERT_TRUE(queue);
    BusyWorker busy(*queue);
    const auto token = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue->Post(1, [token, &ran] { ran.fetch_add(1); }));
    EXPECT_EQ(token.use_count(), 4);

    std::thread stopper([&] { queue->Stop(); });
    // The queued tasks are destroyed while the running one still holds the worker.
    while (token.use_count() != 1) std::this_thread::yield();
    EXPECT_FALSE(busy.Finished());
    busy.Release();
    stopper.join();
    EXPECT_TRUE(busy.Finished()) << "Stop returns after the running task";
    EXPECT_EQ(ran.load(), 0);

    EXPECT_FALSE(queue->Post(1, [&ran] { ran.fetch_add(1); })) << "stopped for good";
    queue->Stop();
    queue.reset();
    EXPECT_EQ(ran.load(), 0);
}

// A flood of posts of random sizes: every task, when it starts, sees at most the byte limit of
// payload admitted and not yet started. Admission is counted after Post returns, so the figure can
// only be low (even negative for a moment), never high.
TEST(DesktopDecodeQueue, AFloodNeverQueuesMoreThanTheByteLimit) {
    constexpr std::uint64_t kLimit = 10'000;
    auto queue = DesktopDecodeQueue::Start(64, kLimit);
    ASSERT_TRUE(queue);
    std::atomic<std::int64_t> admitted{0};
    std::atomic<std::int64_t> started{0};
    std::atomic<std::int64_t> largestQueued{0};
    std::atomic<int> done{0};
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint64_t> size(1, kLimit);
    constexpr int kTasks = 300;
    for (int i = 0; i < kTasks; ++i) {
        const auto bytes = static_cast<std::int64_t>(size(random));
        ASSERT_TRUE(queue->Post(bytes, [&, bytes] {
            started.fetch_add(bytes);
            // Give the poster time to fill the queue up to the limit behind this task.
            std::this_thread::sleep_for(100us);
            const std::int64_t queued = admitted.load() - started.load();
            std::int64_t largest = largestQueued.load();
            while (queued > largest && !largestQueued.compare_exchange_weak(largest, queued)) {
            }
            done.fetch_add(1);
        }));
        admitted.fetch_add(bytes);
    }
    while (done.load() != kTasks) std::this_thread::sleep_for(1ms);
    queue->Stop();
    EXPECT_LE(largestQueued.load(), static_cast<std::int64_t>(kLimit));
    EXPECT_GT(largestQueued.load(), static_cast<std::int64_t>(kLimit / 4)) << "the flood did fill the queue";
}

}  // namespace
}  // namespace vorlyn
