/*
 * Checks when the last captured picture is encoded again while the screen stays still. One test
 * feeds the interval computation a table of network and viewer states; the others set the
 * fixture's clock to either side of a due time and count what the scripted encoder received. An
 * interval of 0 means no repeat. Encoding happens on another thread, so an expected repeat is
 * waited for before its units are collected.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/capture/profile/adaptive_quality_controller.h"
#include "tests/host/capture/video_plane_fixture.h"

namespace vorlyn {
namespace {

using test::VideoPlaneTest;

// One row of inputs; what a row leaves out keeps the default: automatic profile, no known round
// trip, no congestion, a picture captured just now and viewers up to date. Intervals are in
// milliseconds.
struct IntervalCase {
    const char* name;
    std::int32_t profile = kNetworkProfileAutomatic;
    bool lanOnly = false;
    float rttMs = 0.0f;
    bool severe = false;
    std::int64_t retainedAgeMs = 0;  // -1: nothing retained
    bool keyframePending = false;
    bool viewerLags = false;
    bool viewerBehindLentCapture = false;
    std::uint32_t expected = 0;
};

TEST_F(VideoPlaneTest, RepeatIntervalFollowsTheNetworkAndHowStillTheScreenIs) {
    const std::vector<IntervalCase> cases = {
        {.name = "slow connection", .profile = kNetworkProfileSlow, .expected = 66},
        {.name = "balanced", .profile = kNetworkProfileBalanced, .expected = 33},
        {.name = "local network", .profile = kNetworkProfileLocalNetwork, .expected = 16},
        {.name = "automatic without a round trip", .expected = 33},
        {.name = "automatic without a round trip, LAN only", .lanOnly = true, .expected = 16},
        {.name = "automatic with a short round trip", .rttMs = 20.0f, .expected = 16},
        {.name = "automatic with a long round trip", .rttMs = 80.0f, .expected = 33},
        {.name = "automatic in severe congestion", .rttMs = 20.0f, .severe = true, .expected = 66},
        {.name = "nothing retained", .retainedAgeMs = -1, .expected = 33},
        {.name = "still for 2 s, everyone current", .retainedAgeMs = 2000, .expected = 1500},
        {.name = "still for 2 s, a viewer lags", .retainedAgeMs = 2000, .viewerLags = true, .expected = 33},
        {.name = "still for 2 s, keyframe pending", .retainedAgeMs = 2000, .keyframePending = true, .expected = 33},
        {.name = "still for 5 s, everyone current", .retainedAgeMs = 5000, .expected = 0},
        {.name = "still for 5 s, a viewer lags", .retainedAgeMs = 5000, .viewerLags = true, .expected = 1000},
        {.name = "still for 5 s, a viewer has not shown the lent capture",
         .retainedAgeMs = 5000,
         .viewerBehindLentCapture = true,
         .expected = 33},
    };
    // The controller is a singleton that outlives the test, which is why the severe flag is
    // cleared again after the loop.
    auto& quality = analysis::AdaptiveQualityController::Instance();
    for (const IntervalCase& c : cases) {
        g_networkProfile.store(c.profile);
        g_lanOnlyStream.store(c.lanOnly);
        session->Telemetry().SetSmoothedRttMs(c.rttMs);
        quality.severe.store(c.severe);
        // A stored time of 0 means that nothing is retained. Otherwise the age is turned into
        // nanoseconds and taken from the current time, so 2000 gives a picture from two seconds
        // ago.
        session->videoPlane.retainedVideoAt.store(c.retainedAgeMs < 0 ? 0 : Now() - c.retainedAgeMs * test::kMsNs);
        session->videoPlane.keyframePending.store(c.keyframePending);
        // The viewer is registered and removed within each row, so frames counted against it in
        // one row cannot make it lag in the next.
        session->RegisterViewerVideo(1);
        if (c.viewerLags) {
            // Three frames are noted as sent and none as shown, which is what makes the viewer
            // lag.
            for (std::uint32_t frame = 1; frame <= 3; ++frame) {
                session->NoteViewerVideoSent(1, frame, session->videoPlane.videoEpoch.load());
            }
        }
        session->captureSerial.store(10);
        // With the flag set, generation 8 was lent out and the viewer has reached only 5, so a
        // handoff is open. Otherwise both are 0 and nothing is outstanding; the capture serial of
        // 10 is the same in both cases.
        session->Tiles().Ownership().highestLoanedGeneration.store(c.viewerBehindLentCapture ? 8 : 0);
        session->videoPlane.Viewers().WithViewerState(1, [&](ViewerVideoState& viewer) {
            viewer.digestSerial = c.viewerBehindLentCapture ? 5 : 0;
        });
        EXPECT_EQ(session->ComputeRepeatVideoIntervalMs(Now()), c.expected) << c.name;
        EXPECT_EQ(session->HasUnsatisfiedHandoff(), c.viewerBehindLentCapture) << c.name;
        session->RemoveViewerVideo(1);
    }
    quality.severe.store(false);
}

TEST_F(VideoPlaneTest, AStillScreenIsRepeatedAtTheComputedCadence) {
    StartHosting();
    const std::uint64_t serial = Deposit();
    ASSERT_EQ(CollectUnits(1).size(), 1u);
    // The clock stands still unless it is moved, so this is the time of the capture and the zero
    // point of the probes.
    const std::int64_t captured = Now();
    std::size_t encoded = EncodedCount();

    // Between 1 s and 4 s of stillness, with nobody behind: every 1.5 s.
    struct Probe {
        std::int64_t atMs;  // after the capture
        bool repeats;
    };
    // 2999 is 1499 ms after the repeat at 1500, so it is too early by one. By the interval alone
    // 4500 would be due, but the picture is then older than 4 s and nobody is behind, so repeats
    // have stopped.
    const Probe probes[] = {{1499, false}, {1500, true}, {2999, false}, {3000, true}, {4500, false}, {6000, false}};
    for (const Probe& probe : probes) {
        // Set from the capture time and not advanced, so each probe's time is independent of the
        // ones before it.
        test::g_videoPlaneNowNs = captured + probe.atMs * test::kMsNs;
        session->EncodeRepeatVideoFrame(Now(), false);
        if (probe.repeats) {
            ASSERT_TRUE(script->WaitForEncoded(encoded + 1, std::chrono::seconds(5))) << probe.atMs;
            ++encoded;
            const auto units = CollectUnits(1);
            ASSERT_EQ(units.size(), 1u) << probe.atMs;
            EXPECT_EQ(units[0].captureSerial, serial) << "a repeat carries the retained capture's serial";
        } else {
            EXPECT_EQ(EncodedCount(), encoded) << probe.atMs;
        }
    }

    // After 4 s only a lagging viewer keeps the repeats coming, once a second.
    session->RegisterViewerVideo(1);
    // Two frames without an answer are enough to make the viewer lag. The clock then reaches 7000
    // ms, 4000 after the last repeat, so the one-second interval has long passed.
    for (std::uint32_t frame = 1; frame <= 2; ++frame) {
        session->NoteViewerVideoSent(1, frame, session->videoPlane.videoEpoch.load());
    }
    Advance(1000);
    session->EncodeRepeatVideoFrame(Now(), false);
    EXPECT_TRUE(script->WaitForEncoded(encoded + 1, std::chrono::seconds(5)));
}

// The local network setting alone would allow a repeat after 16 ms, yet 33 ms is still too soon
// and 34 ms is enough: the lower limit wins over the base cadence.
TEST_F(VideoPlaneTest, RepeatsInTheAutomaticProfileNeverComeFasterThan34Ms) {
    g_lanOnlyStream.store(true);  // base cadence 16 ms
    StartHosting();
    Deposit();
    ASSERT_EQ(CollectUnits(1).size(), 1u);
    const std::size_t encoded = EncodedCount();
    Advance(33);
    session->EncodeRepeatVideoFrame(Now(), false);
    EXPECT_EQ(EncodedCount(), encoded);
    Advance(1);
    session->EncodeRepeatVideoFrame(Now(), false);
    EXPECT_TRUE(script->WaitForEncoded(encoded + 1, std::chrono::seconds(5)));
}

TEST_F(VideoPlaneTest, NoRepeatWithoutARetainedFrameOrAnEncoder) {
    StartHosting();
    Advance(5000);
    EXPECT_FALSE(session->EncodeRepeatVideoFrame(Now(), false)) << "nothing was captured yet";
    EXPECT_EQ(EncodedCount(), 0u);

    // Second half: there is now a capture, but Initialize runs again while the script refuses to
    // open an encoder. The repeat has to be refused for either value of the second argument.
    script->SetOpenResult(false);
    session->Initialize();
    session->Ingest().SetRunning(true);
    Deposit();
    Advance(2000);
    EXPECT_FALSE(session->EncodeRepeatVideoFrame(Now(), false));
    EXPECT_FALSE(session->EncodeRepeatVideoFrame(Now(), true));
}

}  // namespace
}  // namespace vorlyn
