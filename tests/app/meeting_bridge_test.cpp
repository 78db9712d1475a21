// The application's side of the meeting bridge: an answered incoming call is set up on the main thread while the
// session authorisation's thread waits (at once when the caller is the main thread), is left unanswered when the
// main thread does not get to it in time or nothing takes it, and the release and the end of an outgoing
// conversation reach the main thread through its queue.

#include "app/meeting_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "calls/registry/call_registry.h"
#include "calls/registry/meeting_bridge.h"
#include "platform/main_queue.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::app {
namespace {

using namespace std::chrono_literals;

// Records what reaches the main thread; an answered call is configured in the registry as the direct calls do.
class RecordingTarget final : public MeetingBridgeTarget {
public:
    std::vector<std::string> seen;

    bool PrepareIncomingDirectCall(std::uint64_t token, bool video) override {
        seen.push_back("prepare " + std::to_string(token) + (video ? " video" : " voice"));
        return hostcall::CallRegistry::Instance().ConfigureDirectCall(token, "Ada", true, video);
    }
    void CancelIncomingDirectCall(std::uint64_t token) override { seen.push_back("cancel " + std::to_string(token)); }
    void FinishOutgoingCall(std::uint64_t sessionId) override { seen.push_back("finish " + std::to_string(sessionId)); }
};

class MeetingBridgeTest : public testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override {
        SetMeetingBridgeTarget(nullptr);
        meetingbridge::Install({});
        Reset();
    }

    static void Reset() {
        hostcall::CallRegistry::Instance().ResetForTesting();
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

    RecordingTarget target_;
};

TEST_F(MeetingBridgeTest, AnAnsweredCallIsSetUpOnTheMainThreadWhileTheCallerWaits) {
    InstallMeetingBridge();
    SetMeetingBridgeTarget(&target_);
    auto& registry = hostcall::CallRegistry::Instance();
    const std::uint64_t token = registry.ReserveDirectCall();
    ASSERT_NE(token, 0u);

    ASSERT_TRUE(AnswerOnWorker(token, true));
    EXPECT_EQ(target_.seen, std::vector<std::string>{"prepare " + std::to_string(token) + " video"});
    EXPECT_TRUE(registry.HostMeetingActive());
    EXPECT_EQ(registry.CurrentDirectCallToken(), token);
}

TEST_F(MeetingBridgeTest, AMainThreadThatDoesNotGetToTheCallInTimeLeavesItReleased) {
    InstallMeetingBridge(100ms);
    SetMeetingBridgeTarget(&target_);
    auto& registry = hostcall::CallRegistry::Instance();
    const std::uint64_t token = registry.ReserveDirectCall();
    ASSERT_NE(token, 0u);

    EXPECT_FALSE(AnswerOnWorker(token, false));
    // The dropped set-up never runs later, and the slot is free for the next call.
    platform::MainQueue::Instance().RunPending();
    EXPECT_EQ(target_.seen, std::vector<std::string>{"cancel " + std::to_string(token)});
    EXPECT_FALSE(registry.HostMeetingActive());
    EXPECT_NE(registry.ReserveDirectCall(), 0u);
}

TEST_F(MeetingBridgeTest, WithoutATargetTheCallIsNotAnswered) {
    InstallMeetingBridge();
    auto& registry = hostcall::CallRegistry::Instance();
    const std::uint64_t token = registry.ReserveDirectCall();
    EXPECT_FALSE(AnswerOnWorker(token, true));
    EXPECT_FALSE(registry.HostMeetingActive());
    EXPECT_NE(registry.ReserveDirectCall(), 0u);
}

TEST_F(MeetingBridgeTest, OnTheMainThreadTheSetUpRunsAtOnceAndTheOthersArePosted) {
    platform::ui::test::StartOffscreenUi();
    InstallMeetingBridge();
    SetMeetingBridgeTarget(&target_);

    // Nothing pumps the queue: a dispatched set-up would time out.
    EXPECT_FALSE(meetingbridge::PrepareIncomingDirectCall(7, false).value());
    EXPECT_EQ(target_.seen, std::vector<std::string>{"prepare 7 voice"});

    meetingbridge::CancelIncomingDirectCall(7);
    meetingbridge::FinishOutgoingCall(12);
    EXPECT_EQ(target_.seen.size(), 1u);
    platform::MainQueue::Instance().RunPending();
    EXPECT_EQ(target_.seen, (std::vector<std::string>{"prepare 7 voice", "cancel 7", "finish 12"}));
}

}  // namespace
}  // namespace vorlyn::app
