// The application's side of an answered incoming call: set up on the main thread while the session
// authorisation's thread waits, released when the main thread does not get to it in time, and cleared when the
// registry lets the call go.

#include "app/incoming_call_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "calls/registry/call_registry.h"
#include "calls/registry/incoming_call_bridge.h"
#include "calls/state/call_state.h"
#include "platform/main_queue.h"

namespace vorlyn::app {
namespace {

using namespace std::chrono_literals;

class IncomingCallBridgeTest : public testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override {
        hostcall::InstallIncomingCallBridge({});
        Reset();
    }

    static void Reset() {
        hostcall::CallRegistry::Instance().ResetForTesting();
        g_hostMeetingActive.store(false);
        platform::MainQueue::Instance().RunPending();
    }

    // Answers a reserved call on a worker, as the session authorisation does, while this thread is the main
    // thread: it pumps the main queue unless `pump` is false.
    static bool AnswerOnWorker(std::uint64_t token, bool pump) {
        std::atomic<bool> done{false};
        bool began = false;
        std::thread worker([&] {
            began = hostcall::CallRegistry::Instance().BeginDirectCall(token, true);
            done = true;
        });
        while (pump && !done.load()) {
            platform::MainQueue::Instance().RunPending();
            std::this_thread::sleep_for(1ms);
        }
        worker.join();
        return began;
    }
};

TEST_F(IncomingCallBridgeTest, AnAnsweredCallIsSetUpOnTheMainThreadAndClearedWhenTheRegistryLetsItGo) {
    InstallIncomingCallBridge();
    auto& registry = hostcall::CallRegistry::Instance();
    const std::uint64_t token = registry.ReserveDirectCall();
    ASSERT_NE(token, 0u);

    ASSERT_TRUE(AnswerOnWorker(token, true));
    EXPECT_TRUE(registry.HostMeetingActive());
    EXPECT_EQ(registry.CurrentDirectCallToken(), token);
    EXPECT_TRUE(g_hostMeetingActive.load());
    EXPECT_EQ(hostcall::HostCallState().Kind(), call::ConversationKind::DirectCall);

    // The caller never joined: releasing the slot ends the call, and the application follows on its main queue.
    registry.ReleaseDirectCall(token);
    platform::MainQueue::Instance().RunPending();
    EXPECT_FALSE(registry.HostMeetingActive());
    EXPECT_FALSE(g_hostMeetingActive.load());
    EXPECT_EQ(hostcall::HostCallState().Kind(), call::ConversationKind::Meeting);
}

TEST_F(IncomingCallBridgeTest, AMainThreadThatDoesNotGetToTheCallInTimeLeavesItReleased) {
    InstallIncomingCallBridge(100ms);
    auto& registry = hostcall::CallRegistry::Instance();
    const std::uint64_t token = registry.ReserveDirectCall();
    ASSERT_NE(token, 0u);

    EXPECT_FALSE(AnswerOnWorker(token, false));
    // The dropped set-up never runs later, and the slot is free for the next call.
    platform::MainQueue::Instance().RunPending();
    EXPECT_FALSE(registry.HostMeetingActive());
    EXPECT_FALSE(g_hostMeetingActive.load());
    EXPECT_NE(registry.ReserveDirectCall(), 0u);
}

TEST_F(IncomingCallBridgeTest, AReleaseOfAnotherTokenLeavesTheRunningCallAlone) {
    InstallIncomingCallBridge();
    auto& registry = hostcall::CallRegistry::Instance();
    const std::uint64_t token = registry.ReserveDirectCall();
    ASSERT_TRUE(AnswerOnWorker(token, true));

    hostcall::CancelIncomingDirectCall(token + 1);
    hostcall::CancelIncomingDirectCall(token);  // the registry still holds the call
    platform::MainQueue::Instance().RunPending();
    EXPECT_TRUE(g_hostMeetingActive.load());
    EXPECT_EQ(hostcall::HostCallState().Kind(), call::ConversationKind::DirectCall);
}

}  // namespace
}  // namespace vorlyn::app
