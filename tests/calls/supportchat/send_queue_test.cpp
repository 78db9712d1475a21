// The chat send queue: items from many threads run one at a time in the order they were posted, and every item's
// outcome reaches its completion.
#include "calls/supportchat/send_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlyn::chatwire {
namespace {

TEST(SendQueueTest, LinesFromManyThreadsRunOneAtATimeInEachSendersOrder) {
    constexpr int kThreads = 6;
    constexpr int kLines = 200;
    std::mutex mutex;
    std::vector<std::vector<int>> arrived(kThreads);
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::promise<void> allDone;
    // Counts completions still to come, 6 * 200 = 1200 at the start.
    std::atomic<int> left{kThreads * kLines};
    {
        // The queue lives in an inner scope and is declared after all that its items refer to, so
        // it is gone before any of that is destroyed.
        SendQueue queue;
        std::vector<std::thread> senders;
        for (int thread = 0; thread < kThreads; ++thread) {
            senders.emplace_back([&, thread] {
                for (int line = 0; line < kLines; ++line) {
                    queue.Post(
                        [&, thread, line](SendQueue::Deadline) {
                            // fetch_add returns the count before the addition, so anything but 0
                            // means that another item was inside at the same moment.
                            if (running.fetch_add(1) != 0) overlapped = true;
                            {
                                std::lock_guard lock(mutex);
                                arrived[thread].push_back(line);
                            }
                            running.fetch_sub(1);
                            return true;
                        },
                        [&](bool) {
                            // fetch_sub returns the previous value, so exactly one completion sees
                            // 1 and the promise is fulfilled once.
                            if (left.fetch_sub(1) == 1) allDone.set_value();
                        });
                }
            });
        }
        for (std::thread& sender : senders) sender.join();
        // Waits for the last completion while the queue still exists, so the test does not depend
        // on how destruction treats waiting items.
        allDone.get_future().wait();
    }
    EXPECT_FALSE(overlapped.load());
    for (int thread = 0; thread < kThreads; ++thread) {
        ASSERT_EQ(arrived[thread].size(), static_cast<std::size_t>(kLines)) << thread;
        // Only the order within each thread is fixed; lines of different threads may interleave in
        // any way.
        for (int line = 0; line < kLines; ++line) ASSERT_EQ(arrived[thread][line], line) << thread;
    }
}

TEST(SendQueueTest, AFailedSendReachesItsCompletionAndTheLinesBehindItStillGo) {
    std::vector<bool> outcomes;  // written on the worker only, read after the last completion
    std::vector<SendQueue::Deadline> deadlines;
    std::promise<void> finished;
    const auto before = std::chrono::steady_clock::now();
    {
        SendQueue queue;
        const bool results[] = {true, false, true};
        for (const bool result : results) {
            // The result is captured by value because the loop variable is gone by the time the
            // worker runs the item.
            queue.Post(
                [&, result](SendQueue::Deadline deadline) {
                    deadlines.push_back(deadline);
                    return result;
                },
                [&](bool succeeded) { outcomes.push_back(succeeded); });
        }
        queue.Post([](SendQueue::Deadline) { return true; });  // no completion wanted
        // Items run in the order of posting, so when this last one starts, the three before it
        // have completed and their vectors can be read.
        queue.Post([&](SendQueue::Deadline) {
            finished.set_value();
            return true;
        });
        finished.get_future().wait();
    }
    EXPECT_EQ(outcomes, (std::vector<bool>{true, false, true}));
    // Every item is handed a bound on its waits, reckoned from when it starts.
    const auto after = std::chrono::steady_clock::now();
    for (const SendQueue::Deadline deadline : deadlines) {
        // Each item started somewhere between before and after, so its deadline must lie between
        // those two times plus kItemLimit. A limit reckoned from an earlier or later moment than
        // the start could fall outside.
        EXPECT_GE(deadline, before + SendQueue::kItemLimit);
        EXPECT_LE(deadline, after + SendQueue::kItemLimit);
    }
}

}  // namespace
}  // namespace vorlyn::chatwire
