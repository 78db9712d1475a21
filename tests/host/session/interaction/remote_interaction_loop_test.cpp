#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "host/session/interaction/remote_interaction_loop.h"
#include "host/session/interaction/remote_interaction_queue.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

RemoteCommand Command(std::uint64_t sequence) {
    RemoteCommand command;
    command.sequence = sequence;
    return command;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(2ms)) {
        if (condition()) return true;
    }
    return condition();
}

TEST(RemoteInteractionQueueTest, PopsInOrderAndStillDrainsWhileStopping) {
    RemoteInteractionQueue& queue = RemoteInteractionQueue::Instance();
    queue.Reset();
    queue.Push(Command(1));
    queue.Push(Command(2));
    queue.Stop();

    RemoteCommand out;
    ASSERT_TRUE(queue.Pop(out, 0ms));
    EXPECT_EQ(out.sequence, 1u);
    ASSERT_TRUE(queue.Pop(out, 0ms));
    EXPECT_EQ(out.sequence, 2u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.Pop(out, 5s)) << "an empty queue that is stopping answers at once";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    queue.Push(Command(3));
    queue.Reset();
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_FALSE(queue.Stopping());
}

TEST(RemoteInteractionQueueTest, StopWakesAWaitingConsumer) {
    RemoteInteractionQueue& queue = RemoteInteractionQueue::Instance();
    queue.Reset();
    std::atomic<bool> returned{false};
    std::thread consumer([&] {
        RemoteCommand out;
        queue.Pop(out, 10s);
        returned = true;
    });
    std::this_thread::sleep_for(20ms);
    queue.Stop();
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, 2s));
    consumer.join();
    queue.Reset();
}

TEST(RemoteInteractionLoopTest, DropsCommandsUntilItsRunFlagClears) {
    test::LogCapture log;
    RemoteInteractionQueue& queue = RemoteInteractionQueue::Instance();
    queue.Reset();
    std::atomic<bool> running{true};
    std::thread loop([&] { RunRemoteInteractionLoop(running); });
    for (std::uint64_t i = 0; i < 5; ++i) queue.Push(Command(i));
    EXPECT_TRUE(WaitUntil([&] { return queue.Size() == 0; })) << "the loop did not take the commands";

    running = false;
    queue.Stop();
    loop.join();
    queue.Reset();
    EXPECT_TRUE(log.Contains("[INPUT] Starting macOS RemoteInteractionLoop"));
    EXPECT_TRUE(log.Contains("[INPUT] Stopped macOS RemoteInteractionLoop"));
}

}  // namespace
}  // namespace vorlyn
