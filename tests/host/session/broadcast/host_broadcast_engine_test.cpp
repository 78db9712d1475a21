/*
 * Drives the host broadcast engine through whole hosting periods and checks what the viewers, the
 * capture and the log show of them. Viewers come in through the fixture's Admit, or through
 * RegisterConnection and FinishRegistration where something has to happen between the two. The
 * first viewer starts the pipeline; unregistering the last one, or Shutdown, stops it. Many checks
 * read process-wide state such as g_liveCapture, the network profile and the remote-interaction
 * queue, so a pipeline left running would disturb later tests. Log lines are counted where a start
 * or stop must happen exactly once.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/process/host_globals.h"
#include "host/capture/codec/tile_frame_format.h"
#include "host/session/interaction/remote_interaction_queue.h"
#include "tests/host/session/broadcast/engine_fixture.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

using test::EngineTest;
using test::FrameConsumer;
using test::WaitUntil;

constexpr std::uint32_t kRed = 0x0000FFFF;  // bytes blue, green, red, alpha

// The search resumes one character after the last match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// The tile worker produces nothing, so the tile-keyframe request stays as the engine leaves it.
bool NeverEncodes(HostCaptureSession&, FrameHeader&, std::vector<std::uint8_t>&) { return false; }

TEST_F(EngineTest, FirstViewerStartsThePipelineAndTheLastStopsIt) {
    auto& e = MakeEngine();
    // Both globals get values that differ from the ones expected later. Only so do the checks
    // prove that the start clears the bulk-transfer hold to 0 and that the stop puts the profile
    // back to automatic.
    g_networkProfile.store(kNetworkProfileBalanced);
    g_bulkTransferHoldUntilMs.store(123'456);

    ASSERT_TRUE(Admit(10));
    EXPECT_TRUE(e.Running());
    EXPECT_EQ(e.ViewerCount(), 1);
    EXPECT_EQ(g_liveCapture.load(), &e.Capture());
    EXPECT_EQ(g_bulkTransferHoldUntilMs.load(), 0);

    // The remote-interaction thread takes queued commands.
    RemoteInteractionQueue& queue = RemoteInteractionQueue::Instance();
    queue.Push(RemoteCommand{});
    EXPECT_TRUE(WaitUntil([&] { return queue.Size() == 0; })) << "no remote-interaction thread took the command";

    // A captured picture reaches a viewer as a published tile frame of the display's size.
    {
        FrameConsumer viewer(e);
        ASSERT_TRUE(PushFrame(kRed));
        ASSERT_TRUE(WaitUntil([&] { return viewer.Taken() >= 1; })) << "no tile frame was published";
        const FrameHeader header = viewer.LastHeader();
        EXPECT_EQ(header.magic, kFrameMagic);
        EXPECT_EQ(header.width, 96u);
        EXPECT_EQ(header.height, 64u);
        EXPECT_FALSE(viewer.LastPayload().empty());
    }

    e.UnregisterConnection(10);
    EXPECT_FALSE(e.Running());
    EXPECT_EQ(e.ViewerCount(), 0);
    EXPECT_EQ(g_liveCapture.load(), nullptr);
    EXPECT_TRUE(backend->LiveStreams().empty());
    EXPECT_EQ(g_networkProfile.load(), kNetworkProfileAutomatic);
    // The same push that was taken within moments above must now stay queued. The 100 ms give a
    // thread that survived the stop time to take it and fail the check.
    queue.Push(RemoteCommand{});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(queue.Size(), 1u) << "a command was taken after the stop";
    // The queue is shared by the whole process, so the command left over on purpose is dropped
    // before another test counts what is in it.
    queue.Reset();
    const std::string text = log.Text();
    EXPECT_EQ(Occurrences(text, "[BROADCAST] Last viewer left - capture pipeline stopped."), 1u);
    EXPECT_EQ(Occurrences(text, "[INPUT] Stopped RemoteInteractionLoop"), 1u);
}

TEST_F(EngineTest, SecondViewerOnlyAsksForACompleteTileFrame) {
    hooks.encodeTileFrame = NeverEncodes;
    auto& e = MakeEngine();
    ASSERT_TRUE(Admit(1));
    // The capture stream may come up after Admit has returned. Without this wait the count taken
    // next could miss it, and the first start would then look like a second one.
    ASSERT_TRUE(WaitUntil([&] { return !backend->LiveStreams().empty(); }));
    const std::size_t streams = backend->Streams().size();
    // Clears the request left from the first viewer's start, so that a true value below can only
    // come from the second admission.
    e.Capture().fullTileFrameRequested.store(false);

    ASSERT_TRUE(Admit(2, true));
    EXPECT_TRUE(e.Capture().fullTileFrameRequested.load());
    EXPECT_FALSE(e.Capture().broadcastFigures.relayed.load()) << "only the viewer that starts the pipeline counts";
    EXPECT_EQ(e.ViewerCount(), 2);
    EXPECT_EQ(backend->Streams().size(), streams) << "the capture was started again";

    e.UnregisterConnection(1);
    EXPECT_TRUE(e.Running()) << "a viewer is still watching";
    EXPECT_EQ(g_liveCapture.load(), &e.Capture());
    e.UnregisterConnection(2);
    EXPECT_FALSE(e.Running());
    EXPECT_EQ(Occurrences(log.Text(), "[CAPTURE] HostCaptureSession initialized"), 1u);
}

// The request limit is measured on the engine's clock, which the test pushes ahead, so three
// seconds of flood need not take three real seconds. The flood must neither get through nor starve
// viewers of keyframes, hence a bound on both sides.
TEST_F(EngineTest, AFloodOfKeyframeRequestsForcesOnlyAFewKeyframesASecond) {
    hooks.encodeTileFrame = NeverEncodes;
    auto& e = MakeEngine();
    EXPECT_FALSE(e.RequestKeyframe()) << "nothing to ask while no pipeline runs";
    ASSERT_TRUE(Admit(1));

    // 200,000 requests spread over 3 s, as a hostile viewer sends them.
    constexpr int kRequests = 200'000;
    constexpr auto kSpread = 3s;
    int passed = 0;
    for (int i = 0; i < kRequests; ++i) {
        // The clock moves once per 1000 requests, which is 200 steps of 3000 / 200 = 15 ms and 3 s
        // in total. The requests between two steps arrive almost at the same instant.
        if (i % 1000 == 0) MoveClockAhead(std::chrono::duration_cast<std::chrono::milliseconds>(kSpread) / 200);
        e.Capture().fullTileFrameRequested.store(false);
        if (e.RequestKeyframe()) {
            ++passed;
            EXPECT_TRUE(e.Capture().fullTileFrameRequested.load()) << "a request passed on asks the capture";
        }
    }
    // Dividing two durations gives a whole number, rounded down. With a gap of 500 ms, for
    // example, gaps would be 6 and between 5 and 7 requests could pass. The one to spare on either
    // side covers the request that passes at the very start and gaps that do not line up with the
    // 15 ms steps.
    const auto gaps = kSpread / std::chrono::nanoseconds(hostbroadcast::HostBroadcastEngine::kViewerKeyframeGapNs);
    EXPECT_LE(passed, gaps + 1) << "keyframes are coalesced to one per gap";
    EXPECT_GE(passed, gaps - 1) << "while the flood lasts, keyframes still come for every viewer";

    // The last request passed on may be only moments old, so the clock has to move by at least one
    // whole gap before the next one can count as quiet.
    MoveClockAhead(1s);
    EXPECT_TRUE(e.RequestKeyframe()) << "a request after a quiet gap is passed on at once";
    e.UnregisterConnection(1);
}

TEST_F(EngineTest, AViewerThatNeverReportsKeepsEveryoneOnH264UntilAllLeave) {
    hooks.encodeTileFrame = NeverEncodes;
    script->SetOpenResult(true);  // an encoder of either codec opens, so the capture keeps the codec it is given
    auto& e = MakeEngine();
    // Reads the codec together with the flag that says it is known, because a codec value alone
    // does not show whether it has been settled.
    const auto settled = [&] {
        return std::pair{e.Capture().videoPlane.negotiatedCodec.load(), e.Capture().videoPlane.codecKnown.load()};
    };

    // Registration is split here because a codec report has to arrive after a viewer is known but
    // before its registration is finished, which Admit leaves no room for.
    e.RegisterConnection(1);
    e.RegisterConnection(2);
    EXPECT_TRUE(e.ReportVideoCodec(1, true));
    EXPECT_EQ(settled(), std::pair(kVideoCodecHevc, true));
    ASSERT_TRUE(e.FinishRegistration(1, false));
    EXPECT_EQ(settled(), std::pair(kVideoCodecHevc, true)) << "the pipeline start settles the codec again";

    // Finishing without a report counts as a viewer that cannot take HEVC, so everyone drops to
    // H.264, including viewer 1, which did report it.
    ASSERT_TRUE(e.FinishRegistration(2, false));  // viewer 2 never reported
    EXPECT_EQ(settled(), std::pair(kVideoCodecH264, true));
    EXPECT_FALSE(e.ReportVideoCodec(2, true)) << "a late report does not lift H.264";
    EXPECT_TRUE(Admit(3));
    EXPECT_FALSE(e.ReportVideoCodec(3, true));

    // The viewer that caused the fallback leaves, yet viewer 1's report is still turned down. The
    // fallback belongs to the hosting period, not to the viewer that caused it.
    e.UnregisterConnection(2);
    EXPECT_FALSE(e.ReportVideoCodec(1, true)) << "H.264 holds until every viewer has left";
    e.UnregisterConnection(1);
    e.UnregisterConnection(3);
    EXPECT_FALSE(e.Running());

    e.RegisterConnection(4);
    EXPECT_TRUE(e.ReportVideoCodec(4, true)) << "a new hosting period starts without the sticky flag";
    // The result tells whether HEVC is in use, not what was reported: viewer 99 reports false and
    // still gets true, since viewer 4's HEVC stands.
    EXPECT_TRUE(e.ReportVideoCodec(99, false)) << "a report of an unknown viewer changes nothing";
    e.UnregisterConnection(4);
}

TEST_F(EngineTest, TheNextViewerBecomesFeedbackOwnerWhenTheOwnerLeaves) {
    hooks.encodeTileFrame = NeverEncodes;
    auto& e = MakeEngine();
    EXPECT_EQ(e.FeedbackOwner(), -1);
    ASSERT_TRUE(Admit(5));
    ASSERT_TRUE(Admit(6));
    ASSERT_TRUE(Admit(7));
    EXPECT_EQ(e.FeedbackOwner(), 5);

    // The telemetry generation goes up by one when feedback passes to another viewer, so comparing
    // it shows whether old measurements were discarded.
    const std::uint64_t generation = e.Capture().Telemetry().Generation();
    e.UnregisterConnection(6);
    EXPECT_EQ(e.FeedbackOwner(), 5);
    EXPECT_EQ(e.Capture().Telemetry().Generation(), generation) << "a viewer that did not own feedback left";

    // Viewer 6 has already left, so ownership skips it and goes to 7, the one viewer remaining.
    e.UnregisterConnection(5);
    EXPECT_EQ(e.FeedbackOwner(), 7);
    EXPECT_EQ(e.Capture().Telemetry().Generation(), generation + 1) << "the new owner starts from fresh telemetry";

    e.UnregisterConnection(7);
    EXPECT_EQ(e.FeedbackOwner(), -1);
    const std::string text = log.Text();
    // Two changes in all: 5 to 7, and 7 to -1 for nobody. Neither viewer 5 taking over at first
    // nor viewer 6 leaving is logged as a change.
    EXPECT_EQ(Occurrences(text, "Network feedback owner changed"), 2u);
    EXPECT_EQ(Occurrences(text, "[BROADCAST] Network feedback owner changed 5 -> 7."), 1u);
    EXPECT_EQ(Occurrences(text, "[BROADCAST] Network feedback owner changed 7 -> -1."), 1u);
}

TEST_F(EngineTest, AnEngineThreadThatCannotStartRefusesTheViewerAndLeavesEverythingStopped) {
    struct Case {
        // Zero-based position of the thread launch that throws; the remote-interaction thread is
        // launched first and the tile worker second.
        int failingLaunch;
        const char* thread;
    };
    for (const Case c : {Case{0, "remote-interaction"}, Case{1, "tile worker"}}) {
        // The counters are shared with the launcher, which is stored in hooks and can outlive this
        // pass of the loop. Sharing also lets the test switch the failure off later without
        // building a new engine.
        auto launches = std::make_shared<std::atomic<int>>(0);
        auto failing = std::make_shared<std::atomic<int>>(c.failingLaunch);
        hooks.threadLauncher = [launches, failing](std::function<void()> body) {
            if (launches->fetch_add(1) == failing->load()) {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return std::thread(std::move(body));
        };
        // The engine of the previous case goes before a new one is made with the new launcher.
        engine.reset();
        auto& e = MakeEngine();

        EXPECT_FALSE(Admit(1)) << c.thread;
        EXPECT_FALSE(e.Running()) << c.thread;
        EXPECT_EQ(e.ViewerCount(), 0) << c.thread;
        EXPECT_EQ(e.FeedbackOwner(), -1) << c.thread << ": the refused viewer is still registered";
        EXPECT_EQ(g_liveCapture.load(), nullptr) << c.thread;
        EXPECT_TRUE(backend->LiveStreams().empty()) << c.thread;
        EXPECT_TRUE(log.Contains(std::string("[BROADCAST] Could not start the ") + c.thread + " thread"))
            << c.thread;
        // The log runs on across both cases, so the stop lines are compared with a starting count
        // and not with a fixed number.
        const std::uint64_t stopsBefore = Occurrences(log.Text(), "[BROADCAST] Last viewer left");

        // The refused viewer's teardown changes nothing; the next viewer starts the pipeline.
        e.UnregisterConnection(1);
        EXPECT_EQ(e.ViewerCount(), 0) << c.thread;
        EXPECT_EQ(Occurrences(log.Text(), "[BROADCAST] Last viewer left"), stopsBefore) << c.thread;
        // The launch counter starts at 0 and only goes up, so -1 matches no launch and every later
        // thread starts.
        failing->store(-1);
        ASSERT_TRUE(Admit(2)) << c.thread;
        EXPECT_TRUE(e.Running()) << c.thread;
        EXPECT_EQ(e.ViewerCount(), 1) << c.thread;
        e.UnregisterConnection(2);
        EXPECT_FALSE(e.Running()) << c.thread;
        const std::string text = log.Text();
        // In the tile-worker case the remote-interaction thread is already running when the second
        // launch throws, so the failed start has to stop it again. Equal counts of start and stop
        // lines show that it did.
        EXPECT_EQ(Occurrences(text, "[INPUT] Starting RemoteInteractionLoop"),
                  Occurrences(text, "[INPUT] Stopped RemoteInteractionLoop"))
            << c.thread << ": a remote-interaction thread was left running";
    }
}

TEST_F(EngineTest, ShutdownStopsThePipelineWhateverTheViewerCount) {
    hooks.encodeTileFrame = NeverEncodes;
    auto& e = MakeEngine();
    ASSERT_TRUE(Admit(1));
    ASSERT_TRUE(Admit(2));

    // Two viewers are still admitted here, so the stop cannot come from the count reaching zero;
    // Shutdown itself has to clear it.
    e.Shutdown();
    EXPECT_FALSE(e.Running());
    EXPECT_EQ(e.ViewerCount(), 0);
    EXPECT_EQ(g_liveCapture.load(), nullptr);
    const std::string text = log.Text();
    EXPECT_TRUE(text.find("[BROADCAST] Shutting down the host pipeline.") != std::string::npos);
    EXPECT_EQ(Occurrences(text, "[INPUT] Stopped RemoteInteractionLoop"), 1u);

    ASSERT_TRUE(Admit(3)) << "a later viewer starts the pipeline again";
    EXPECT_TRUE(e.Running());
    e.Shutdown();
}

TEST_F(EngineTest, ShutdownOfAnIdleProcessEngineOnlyLogs) {
    // This is the engine shared by the process, not the one the fixture makes, and
    // ShutdownHostBroadcast acts on it. No viewer was admitted to it here, so only the log line
    // may show a trace of the call.
    hostbroadcast::HostBroadcastEngine& process = hostbroadcast::Engine();
    EXPECT_EQ(&hostbroadcast::Engine(), &process);
    ShutdownHostBroadcast();
    EXPECT_FALSE(process.Running());
    EXPECT_EQ(process.ViewerCount(), 0);
    EXPECT_TRUE(log.Contains("[BROADCAST] Shutting down the host pipeline."));
}

}  // namespace
}  // namespace vorlyn
