/*
 * Drives capture filter rebuilds and the detail setting through the public calls, with a scripted
 * backend in place of a real screen. A rebuild request reaches the live session through shared
 * process-wide state, and its completion callback runs while the test pumps the main queue.
 * Without a live capture the callback falls back to a delay. The fixture therefore tears its
 * session down and drains the queue, so that one test's work cannot run in the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "host/capture/host_capture_session.h"
#include "host/capture/source/capture_filter.h"
#include "platform/main_queue.h"
#include "platform/testing/scripted_screen_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

platform::MainQueue& MainQueue() { return platform::MainQueue::Instance(); }

TEST(CaptureSessionFilterTest, RebuildThenWithoutCaptureRunsDoneAboutASecondLater) {
    // The delayed path is for a process with no live capture, so a session left registered by
    // another test would invalidate the timing below.
    ASSERT_EQ(g_liveCapture.load(), nullptr);
    int runs = 0;
    RebuildCaptureContentFilterThen([&] { ++runs; });
    MainQueue().RunFor(800ms);
    EXPECT_EQ(runs, 0) << "the fallback waits a second";
    // Brings the total to 1300 ms, leaving 300 ms of slack past the one second delay.
    MainQueue().RunFor(500ms);
    EXPECT_EQ(runs, 1);
    RebuildCaptureContentFilter();  // nothing to rebuild, nothing happens
}

TEST(CaptureSessionFilterTest, NativeDetailChoiceIsStoredAndLogged) {
    test::ScopedHome home;
    test::LogCapture log;
    SetNativeCaptureDetailEnabled(true);
    EXPECT_TRUE(NativeCaptureDetailEnabled());
    SetNativeCaptureDetailEnabled(false);
    EXPECT_FALSE(NativeCaptureDetailEnabled());
    EXPECT_TRUE(log.Contains("[CAPTURE] Screen quality selected: native detail."));
    EXPECT_TRUE(log.Contains("[CAPTURE] Screen quality selected: balanced."));
}

class LiveFilterTest : public ::testing::Test {
protected:
    LiveFilterTest() : backend(std::make_shared<platform::ScriptedScreenCaptureBackend>()) {
        backend->SetMonitors({platform::X11Monitor{.id = 4, .width = 64, .height = 64, .primary = true}});
        session = std::make_unique<HostCaptureSession>(backend);
    }
    ~LiveFilterTest() override {
        // Destroy the session before draining, so tasks it queues on the way out run here too.
        session.reset();
        MainQueue().RunPending();
    }

    bool AwaitLiveStream() {
        for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(2ms)) {
            if (!backend->LiveStreams().empty()) return true;
        }
        return false;
    }

    std::size_t FilterRequests() {
        const auto live = backend->LiveStreams();
        // LiveStreams holds indexes into Streams, which is why the last live entry is used as a
        // subscript.
        return live.empty() ? 0 : backend->Streams()[live.back()].filterRequests.size();
    }

    test::ScopedHome home;
    std::shared_ptr<platform::ScriptedScreenCaptureBackend> backend;
    std::unique_ptr<HostCaptureSession> session;
};

TEST_F(LiveFilterTest, RebuildsReachTheRunningStreams) {
    session->Initialize();
    ASSERT_TRUE(session->StartCaptureThread());
    ASSERT_TRUE(AwaitLiveStream());

    int runs = 0;
    RebuildCaptureContentFilterThen([&] { ++runs; });
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (runs == 0 && std::chrono::steady_clock::now() < deadline) {
        MainQueue().RunFor(10ms);
    }
    EXPECT_EQ(runs, 1) << "done runs once the new filter is in force";
    EXPECT_EQ(FilterRequests(), 1u);

    RebuildCaptureContentFilter();
    const auto secondDeadline = std::chrono::steady_clock::now() + 3s;
    // The main queue is not pumped here, so the second request has to reach the stream without it.
    while (FilterRequests() < 2 && std::chrono::steady_clock::now() < secondDeadline) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(FilterRequests(), 2u);

    session->StopCaptureThread();
    EXPECT_FALSE(session->RefreshContentFilter({})) << "no display source after stop";
}

}  // namespace
}  // namespace vorlyn
