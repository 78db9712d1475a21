// The session's own threads and callbacks: the presentation watchdog (keyframe requests for tiles held on a
// stopped video plane, the end of presentation), the clipboard-watch and tab-visibility thread, the inactivity
// watchdog's activity function and the send-while-alive functions.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calls/registry/call_outbox.h"
#include "host/session/stream/input_messages.h"
#include "host/session/stream/stream_tags.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "tests/support/log_capture.h"
#include "tests/viewer/session_link.h"
#include "viewer/presentation_watchdog.h"
#include "viewer/session_callbacks.h"
#include "viewer/session_seams.h"
#include "viewer/session_watch.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

// Runs the presentation watchdog and the session watch on real threads while the test keeps
// control of what they see: clocks, the presenter, the clipboard counter and the recording flag
// are lambdas over atomics that the test changes. The watchdog fixture prepares session, renderer
// and hook before Start launches the thread, RunFor lets its clock advance, and Stop clears
// `running` before it joins. Session watch and sender tests instead read the records that arrive
// at the other end of a SessionLink. Waits for a condition are bounded by this constant, so a
// thread that makes no progress leads to a failed expectation.
constexpr auto kThreadsBound = 10s;

// The exact plane owns the tile and has its pixels: owner, held and exact generation are all the
// same number.
TilePlaneState ExactOwnedState(std::uint64_t generation) {
    return {.exactGeneration = generation, .exactOwns = true, .ownerGeneration = generation,
            .heldExactGeneration = generation};
}

// Video becomes the owner at `handoff`, but the held pixels stay at `exact`. With (11, 12), the
// tile is owed video of generation 12 and still holds the exact picture of 11.
TilePlaneState HandedToVideoState(std::uint64_t exact, std::uint64_t handoff) {
    return {.exactGeneration = exact, .videoGeneration = handoff, .exactOwns = false, .ownerGeneration = handoff,
            .heldExactGeneration = exact};
}

// Reads the flag under pumpMutex because the watchdog thread can set it at the same moment.
bool KeyframePending(ViewerSession& session) {
    MutexLock lock(session.pumpMutex);
    return session.keyframePending;
}

// A session whose renderer holds its one tile on the exact plane: the host handed it to video at generation 12
// while the video plane stopped at 10. The renderer's clock and the watchdog's clock are the test's.
class PresentationWatchdogTest : public testing::Test {
protected:
    void SetUp() override {
        // This clock stands still unless a test adds to rendererMs_, so a hold ages by exactly
        // what the test adds, however long the watchdog runs.
        session_->renderer = std::make_unique<ClientD3D11Renderer>([this] { return rendererMs_.load(); });
        ClientD3D11Renderer& renderer = *session_->renderer;
        const std::vector<std::uint32_t> video(32 * 32, 0xFF102030);
        // The stride is 32 pixels of 4 bytes, 128 in all, and the last argument makes 10 the
        // generation the video plane has presented.
        ASSERT_TRUE(renderer.UploadVideoFrameBgra(32, 32, reinterpret_cast<const std::uint8_t*>(video.data()), 128, 10));
        std::uint64_t sequence = 0;
        // The order matters: the tile first belongs to the exact plane at 11, then goes to video
        // at 12, each with a higher publishSequence. Since video is only at 10, the tile has to
        // stay held, which the AnyHeld assertion confirms before a test relies on it.
        for (const TilePlaneState& state : {ExactOwnedState(11), HandedToVideoState(11, 12)}) {
            const std::vector<TilePlaneState> grid{state};
            renderer.PublishPlaneState(grid, 1, 1, {.publishSequence = ++sequence});
        }
        ASSERT_TRUE(renderer.AnyHeld());
        session_->running.store(true);
        SetPictureResetHook([this](std::uint64_t id) { resets_.push_back(id); });
    }

    // The thread is joined and the main queue drained while the hook is still set; only then is
    // the hook removed, because it captures this fixture and must not outlive it.
    void TearDown() override {
        Stop();
        SetPictureResetHook({});
    }

    // Every call of the watchdog's clock moves it on 10 ms, so it arbitrates every fifth tick.
    void Start() {
        thread_ = std::thread([this] {
            // fetch_add returns the value before the addition, so 10 is added again to hand out
            // the new time: the first call moves 50,000 to 50,010 and returns 50,010.
            RunPresentationWatchdog(session_, {.nowMs = [this] { return watchdogMs_.fetch_add(10) + 10; },
                                               .presenter = [this] { return presenter_.load(); },
                                               .tick = 1ms});
        });
    }

    // May be called more than once, or after a test has joined the thread itself, thanks to the
    // joinable check. The queue runs after the join, on the test's thread, so work the watchdog
    // left there is done before the caller looks at resets_.
    void Stop() {
        session_->running.store(false);
        if (thread_.joinable()) thread_.join();
        platform::MainQueue::Instance().RunPending();
    }

    // Waits (boundedly) until the watchdog's clock has passed `ms` more milliseconds.
    void RunFor(std::int64_t ms) {
        // The target is relative to the present value, and only the running watchdog moves this
        // clock. Without a live thread the wait lasts until the deadline and then returns without
        // reporting a failure.
        const std::int64_t until = watchdogMs_.load() + ms;
        const auto deadline = std::chrono::steady_clock::now() + kThreadsBound;
        while (watchdogMs_.load() < until && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }

    std::shared_ptr<ViewerSession> session_ = std::make_shared<ViewerSession>();
    // Both clocks and the presenter are atomic because the test and the watchdog thread use them
    // at the same time.
    std::atomic<std::int64_t> rendererMs_{1000};
    std::atomic<std::int64_t> watchdogMs_{50'000};
    std::atomic<std::uint16_t> presenter_{kNobodyPresents};
    std::vector<std::uint64_t> resets_;
    std::thread thread_;
};

TEST_F(PresentationWatchdogTest, AsksForAKeyframeOnceTheHoldTimesOutAndAtMostOnceASecond) {
    test::LogCapture log;
    Start();
    // At 10 ms a tick this covers about ten arbitrations, yet the renderer's clock still says
    // 1000, so the hold has no age at all.
    RunFor(500);
    EXPECT_FALSE(KeyframePending(*session_));  // held, but not for long yet
    rendererMs_ += 300;
    RunFor(200);
    EXPECT_TRUE(KeyframePending(*session_));
    EXPECT_TRUE(log.Contains(
        "[VIEWER] 1 tile(s) held on a stopped video plane (owed gen 12, presented 10) -- requesting a keyframe."));
    {
        // Clears the flag as if the request had been consumed; only a new request can set it
        // again.
        MutexLock lock(session_->pumpMutex);
        session_->keyframePending = false;
    }
    // The request came somewhere in the 200 ms step above, so after these 500 ms it is about 700
    // ms old at most. The following 700 ms make it at least 1200 ms old, which is past the
    // one-second limit.
    RunFor(500);
    EXPECT_FALSE(KeyframePending(*session_));  // the hold still times out, but a second has not passed
    RunFor(700);
    EXPECT_TRUE(KeyframePending(*session_));
    Stop();
    EXPECT_TRUE(resets_.empty());  // a normal end resets nothing
    EXPECT_FALSE(session_->presentationStopped.load());
}

struct ConversationCase {
    const char* name;
    std::uint16_t presenter;
    bool requests;
};

class PresentationWatchdogConversationTest : public PresentationWatchdogTest,
                                             public testing::WithParamInterface<ConversationCase> {};

TEST_P(PresentationWatchdogConversationTest, ArbitratesOnlyWhileTheHostPresents) {
    // A plain field that the thread reads, so it is set before Start.
    session_->joinsConversation = true;
    presenter_.store(GetParam().presenter);
    // The hold has already timed out when the thread starts, which leaves the presenter as the
    // only thing that decides whether a keyframe is requested.
    rendererMs_ += 300;
    Start();
    RunFor(1000);
    EXPECT_EQ(KeyframePending(*session_), GetParam().requests);
}

// Presenter 0 is the host and gets a request; nobody presenting, or member 3, gets none. The name
// field becomes the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Presenters, PresentationWatchdogConversationTest,
                         testing::Values(ConversationCase{"Host", 0, true},
                                         ConversationCase{"Nobody", kNobodyPresents, false},
                                         ConversationCase{"AnotherMember", 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The session still runs; the stopped presentation alone ends the thread (the join returns).
TEST_F(PresentationWatchdogTest, AStoppedPresentationEndsTheWatchdogAndResetsThePicture) {
    session_->id = 41;
    Start();
    RunFor(50);
    session_->presentationStopped.store(true);
    // Joins directly instead of calling Stop, which would clear `running` and so give the thread a
    // second reason to end.
    thread_.join();
    platform::MainQueue::Instance().RunPending();
    EXPECT_EQ(resets_, std::vector<std::uint64_t>{41});
    EXPECT_TRUE(session_->running.load());
}

// Nothing held and nothing to show: the watchdog sleeps, and a new picture wakes it at once rather than a tick later.
TEST(PresentationWatchdogWake, PresentsEachNewPictureWithoutWaitingForATick) {
    auto session = std::make_shared<ViewerSession>();
    session->renderer = std::make_unique<ClientD3D11Renderer>();
    // Guards `presented`, which the delivery callback raises while the test reads it.
    std::mutex mutex;
    std::condition_variable changed;
    int presented = 0;
    session->renderer->SetFrameDeliveryCallback(
        [&](const std::uint32_t*, std::uint32_t, std::uint32_t, std::uint64_t, render::RowSpan) {
            {
                std::lock_guard lock(mutex);
                ++presented;
            }
            changed.notify_all();
            return true;
        });
    session->running.store(true);
    // The tick of 30 s is longer than the 10 s that waitFor allows, so a picture that waited for
    // the next tick would fail the test.
    std::thread watchdog([session] { RunPresentationWatchdog(session, {.tick = 30s}); });

    const auto waitFor = [&](int count) {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping, so a picture delivered before the wait began
        // still counts.
        return changed.wait_for(lock, kThreadsBound, [&] { return presented >= count; });
    };
    for (const std::uint32_t colour : {0xFF102030u, 0xFF405060u}) {
        // The count is taken before the upload. Read afterwards, it could already include the new
        // picture, and the test would wait for one that never comes.
        const int before = [&] {
            std::lock_guard lock(mutex);
            return presented;
        }();
        const std::vector<std::uint32_t> pixels(32 * 32, colour);
        session->renderer->UpdateHostTexture(32, 32, pixels.data());
        EXPECT_TRUE(waitFor(before + 1)) << "a new picture waited for the watchdog's tick";
    }
    session->running.store(false);
    watchdog.join();
}

// The tab-visibility record every interval, and the clipboard whenever its change counter moves.
TEST(SessionWatch, TellsTheHostWhetherThePictureIsWantedAndSendsClipboardChanges) {
    test::SessionLink link;
    ViewerSession& session = link.session();
    session.running.store(true);
    // With the tab hidden, the recording flag alone decides the value sent.
    session.tabShown.store(false);
    std::atomic<bool> recording{false};
    std::atomic<std::uint64_t> changes{5};
    std::thread watch([&] {
        RunSessionWatch(link.shared(),
                        {.clipboard = {.changeCount = [&] { return changes.load(); },
                                       .read = [] {
                                           return std::optional<ClipboardPayload>(
                                               ClipboardPayload{.hash = 9, .bytes = {'h', 'i'}});
                                       }},
                         .recording = [&] { return recording.load(); },
                         .poll = 1ms,
                         .visibilityInterval = 20ms});
    });
    // Skips records of other kinds, up to 100, and gives up as soon as the link has none. The tag
    // is checked first because only input records are read as a packet.
    const auto next = [&](std::uint32_t message) -> std::optional<test::UpstreamRecord> {
        for (int i = 0; i < 100; ++i) {
            std::optional<test::UpstreamRecord> record = link.Next();
            if (!record) return std::nullopt;
            if (record->tag == stream::kTagInput && record->Packet().message == message) return record;
        }
        return std::nullopt;
    };
    auto wanted = next(stream::kMessageVideoWanted);
    ASSERT_TRUE(wanted);
    EXPECT_EQ(wanted->Packet().wParam, 0u);  // hidden and not recorded
    recording.store(true);
    // Records sent before the flag changed may still say 0, so up to three more are read. The
    // check of `wanted` ends the loop if none arrives.
    for (int i = 0; i < 3 && wanted && wanted->Packet().wParam == 0; ++i) wanted = next(stream::kMessageVideoWanted);
    ASSERT_TRUE(wanted);
    EXPECT_EQ(wanted->Packet().wParam, 1u);

    // Moving the counter from 5 to 6 is the change that makes the watch read the clipboard and
    // send it.
    changes.store(6);
    const auto chunk = next(stream::kMessageClipboardChunk);
    ASSERT_TRUE(chunk);
    // Looks for the text anywhere in the payload, so the test does not depend on how the chunk is
    // laid out around it.
    EXPECT_NE(std::string(chunk->payload.begin(), chunk->payload.end()).find("hi"), std::string::npos);
    session.running.store(false);
    watch.join();
}

TEST(VideoWantedValue, IsOneWhenShownOrRecorded) {
    EXPECT_EQ(VideoWantedValue(false, false), 0u);
    EXPECT_EQ(VideoWantedValue(true, false), 1u);
    EXPECT_EQ(VideoWantedValue(false, true), 1u);
}

TEST(SessionCallbacks, ConversationsNeverIdleAndPlainSessionsIdleFromTheirLastTraffic) {
    test::SessionLink link;
    // A start in the future stands for "nothing received since the session began".
    const std::int64_t start = platform::SteadyNanoseconds() / 1'000'000 + 60'000;
    // With no traffic to go by, the function returns the start it was given, unchanged.
    EXPECT_EQ(InactivityActivity(link.shared(), start)(), start);
    link.session().joinsConversation = true;
    // The present time lies about 60 s below `start`, so a smaller result shows that a
    // conversation does not fall back to it.
    EXPECT_LT(InactivityActivity(link.shared(), start)(), start);  // now: never idle
}

TEST(SessionCallbacks, SendersWriteWhileTheSessionLivesAndRefuseAfterwards) {
    // Declared outside the block so that both functions outlive the link. Inside it they must
    // reach the host; after it, send must return false and keyframe must do nothing.
    std::function<bool(const void*, std::size_t)> send;
    std::function<void(std::uint16_t, bool)> keyframe;
    {
        test::SessionLink link;
        link.session().running.store(true);
        link.session().callOutbox = StartCallOutbox(link.shared());
        ASSERT_TRUE(link.session().callOutbox);
        send = SendWhileAlive(link.shared());
        keyframe = CallStreamKeyframeRequest(link.shared());
        const stream::InputPacketBytes packet = stream::EncodeInputPacket({.message = stream::kMessageVideoWanted});
        EXPECT_TRUE(send(packet.data(), packet.size()));
        keyframe(7, true);
        const auto first = link.Next();
        const auto second = link.Next();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->Packet().message, stream::kMessageVideoWanted);
        EXPECT_EQ(second->Packet().message, stream::kMessageCallKeyframeRequest);
        // The arguments (7, true) travel as wParam 7 and lParam 1.
        EXPECT_EQ(second->Packet().wParam, 7u);
        EXPECT_EQ(second->Packet().lParam, 1u);
        link.session().callOutbox->Stop();
    }
    const std::uint8_t byte = 1;
    EXPECT_FALSE(send(&byte, 1));
    keyframe(7, true);  // the session is gone: nothing happens
}

}  // namespace
}  // namespace vorlyn
