/*
 * Tests how sent frames and viewer feedback become per-viewer lag, and how that lag steers the
 * shared video plane and its bitrate. The registry records sends and reports under the current
 * epoch, then answers whether the plane may be used, admits frames or is confirmed. Its summary
 * names the worst viewer and detects late, stalled or stopped ones. The bitrate adapter reads the
 * same registry on each pass and acts through callbacks, which the fixtures replace with counters
 * and a list of rates. Times are explicit nanosecond values, so limits are checked to the
 * millisecond without sleeping.
 */
#include "host/capture/video/viewer_video_delivery.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "host/session/stream/video_feedback_header.h"

namespace vorlyn {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kT0 = 100'000 * kMs;  // an arbitrary steady time well away from 0 ("never")

class ViewerVideoTest : public ::testing::Test {
protected:
    // Declared ahead of the registry, which is built on it and keeps following it: a test that
    // stores a new epoch here changes the registry's answers at once.
    std::atomic<std::uint32_t> videoEpoch{1};
    bool planeReady = true;
    bool keyframePending = false;
    int keyframes = 0;
    int coalescedKeyframes = 0;
    int tileRequests = 0;
    // The hooks read the members above when they are called, so a test can flip planeReady or
    // keyframePending midway. The last three only count what the registry asks for.
    ViewerVideoRegistry viewers{videoEpoch, ViewerVideoHooks{
                                                [this] { return planeReady; },
                                                [this] { return keyframePending; },
                                                [this] { ++keyframes; },
                                                [this] { ++coalescedKeyframes; },
                                                [this] { ++tileRequests; },
                                            }};

    // Sends the frames from..to, both ends included, under the epoch current at the time of the
    // call.
    void Send(std::uint64_t conn, std::uint32_t from, std::uint32_t to, std::int64_t at) {
        for (std::uint32_t frame = from; frame <= to; ++frame) {
            viewers.NoteViewerVideoSent(conn, frame, videoEpoch.load(), at);
        }
    }
    // Returns whether the registry accepted the report; decoded 0 means that no frame has been
    // decoded yet.
    bool Feedback(std::uint64_t conn, std::uint32_t decoded, std::int64_t at, std::uint8_t keyframe = 0,
                  std::uint8_t flags = 0) {
        return viewers.OnViewerVideoFeedback(conn, VideoFeedbackHeader{videoEpoch.load(), decoded, keyframe, flags},
                                             at);
    }
};

// One viewer sent frames first..last that decoded `decoded` (0 = nothing reported).
TEST_F(ViewerVideoTest, LagDrivesAdmissionAndUseOfTheVideoPlane) {
    struct Case {
        std::uint32_t first, last, decoded;
        std::uint32_t lag;
        bool admission;
        bool canUse;
        bool canUseOnceFeedbackIsStale;
    };
    // Lag is the highest sent frame minus the highest decoded one, 17 - 10 = 7. With nothing
    // decoded it counts all frames sent, 6 - 5 + 1 = 2, and a tighter admission limit applies:
    // open at 2 and closed at 3, against open at 7 and closed at 8.
    const Case cases[] = {
        {1, 10, 10, 0, true, true, true},
        {1, 17, 10, 7, true, true, true},
        {1, 18, 10, 8, false, true, true},
        {1, 20, 10, 10, false, true, true},
        {1, 25, 10, 15, false, false, true},
        {1, 41, 10, 31, false, false, false},
        {5, 6, 0, 2, true, true, true},
        {5, 7, 0, 3, false, true, true},
        {1, 60, 0, 60, false, true, true},
        {1, 61, 0, 61, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "sent " << c.first << ".." << c.last << " decoded " << c.decoded);
        // Registering the same id again starts its state afresh; otherwise the cases that send
        // from frame 5 would inherit frames and reports of the case before.
        viewers.RegisterViewerVideo(1);
        Send(1, c.first, c.last, kT0);
        if (c.decoded != 0) {
            ASSERT_TRUE(Feedback(1, c.decoded, kT0));
        }
        EXPECT_EQ(viewers.MaxViewerLag(kT0), c.lag);
        EXPECT_EQ(viewers.VideoAdmissionOpen(), c.admission);
        EXPECT_EQ(viewers.CanUseVideoPlane(kT0), c.canUse);
        // Silence for 150 ms loosens the limit: a lag of 15 blocks use while reports are fresh but
        // not afterwards, whereas 31 blocks it in both cases.
        EXPECT_EQ(viewers.CanUseVideoPlane(kT0 + 150 * kMs), c.canUseOnceFeedbackIsStale);
    }
}

TEST_F(ViewerVideoTest, FeedbackOutsideWhatWasSentIsIgnored) {
    struct Case {
        const char* name;
        std::uint64_t conn;
        std::uint32_t epochOffset;
        std::uint32_t decoded;
        bool accepted;
        std::uint32_t decodedHigh;
    };
    // Frames 5 to 20 are sent, so 25 and 3 cannot be honest reports of decoding. Decoded 0 is
    // accepted but moves only the feedback time.
    const Case cases[] = {
        {"within what was sent", 1, 0, 12, true, 12},
        {"nothing decoded yet only refreshes", 1, 0, 0, true, 0},
        {"beyond the highest sent", 1, 0, 25, false, 0},
        {"before the first sent", 1, 0, 3, false, 0},
        {"another epoch", 1, 1, 12, false, 0},
        {"unknown viewer", 2, 0, 12, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        viewers.RegisterViewerVideo(1);
        Send(1, 5, 20, kT0);
        const VideoFeedbackHeader header{videoEpoch.load() + c.epochOffset, c.decoded, 0, 0};
        EXPECT_EQ(viewers.OnViewerVideoFeedback(c.conn, header, kT0 + 10 * kMs), c.accepted);
        // Viewer 1 is read even when the report came from viewer 2, which shows that an unknown id
        // leaves the others untouched.
        const ViewerVideoDeliveryInfo info = viewers.ViewerVideoDelivery(1);
        EXPECT_EQ(info.decodedHigh, c.decodedHigh);
        EXPECT_EQ(info.lastFeedbackAt, c.accepted ? kT0 + 10 * kMs : 0);
        // Without a decoded frame, progress is still timed from the first send.
        EXPECT_EQ(info.progressAt, c.decodedHigh != 0 ? kT0 + 10 * kMs : kT0);
    }
}

TEST_F(ViewerVideoTest, KeyframeRequestInAcceptedFeedbackIsCoalesced) {
    viewers.RegisterViewerVideo(1);
    Send(1, 1, 5, kT0);
    // Frame 9 was never sent, so the whole report is refused, and its keyframe request with it.
    EXPECT_FALSE(Feedback(1, 9, kT0, /*keyframe=*/1));
    EXPECT_EQ(coalescedKeyframes, 0);
    EXPECT_TRUE(Feedback(1, 4, kT0, /*keyframe=*/1));
    EXPECT_EQ(coalescedKeyframes, 1);
    EXPECT_EQ(keyframes, 0);
}

TEST_F(ViewerVideoTest, BackgroundedTabRestartsDecodeCountingFromItsBaseline) {
    viewers.RegisterViewerVideo(1);
    Send(1, 1, 10, kT0);
    ASSERT_TRUE(Feedback(1, 8, kT0));

    viewers.SetViewerVideoActive(1, false);
    ViewerVideoDeliveryInfo info = viewers.ViewerVideoDelivery(1);
    EXPECT_FALSE(info.active);
    // Going inactive moves the baseline up to the last frame sent and clears the decoded mark, so
    // old frames no longer count as lag.
    EXPECT_EQ(info.baselineSent, 10u);
    EXPECT_EQ(info.decodedHigh, 0u);
    EXPECT_FALSE(Feedback(1, 10, kT0)) << "an inactive viewer's feedback is ignored";
    EXPECT_EQ(keyframes, 0);

    // Frames sent to an inactive viewer still raise the sent mark, which is why activation sets
    // the baseline to 12. Only a frame above it, 13 here, proves decoding since the change.
    Send(1, 11, 12, kT0);
    viewers.SetViewerVideoActive(1, true);
    EXPECT_EQ(keyframes, 1) << "coming to the front asks for a keyframe";
    viewers.SetViewerVideoActive(1, true);
    EXPECT_EQ(keyframes, 1) << "no change, no request";

    info = viewers.ViewerVideoDelivery(1);
    EXPECT_EQ(info.baselineSent, 12u);
    EXPECT_FALSE(Feedback(1, 12, kT0)) << "a report from before the activity change";
    Send(1, 13, 13, kT0);
    EXPECT_TRUE(Feedback(1, 13, kT0));
}

TEST_F(ViewerVideoTest, ViewerAskingForTilesLeavesTheVideoPlaneAlone) {
    viewers.RegisterViewerVideo(1);
    viewers.RegisterViewerVideo(2);
    Send(1, 1, 5, kT0);
    Send(2, 1, 5, kT0);
    ASSERT_TRUE(Feedback(2, 5, kT0));

    EXPECT_TRUE(Feedback(1, 0, kT0, 0, kVideoFeedbackWantsTiles));
    EXPECT_EQ(tileRequests, 1);
    EXPECT_FALSE(Feedback(1, 5, kT0)) << "no video for the rest of the connection";

    const sharedvideo::FeedbackSummary summary = viewers.ViewerVideoSummary(kT0);
    // Viewer 1 remains active but no longer counts here, so it cannot become the worst viewer or
    // add lag.
    EXPECT_EQ(summary.activeViewers, 1u);
    EXPECT_EQ(summary.worstViewer, 2u);
    EXPECT_TRUE(summary.unconfirmed);
    EXPECT_FALSE(viewers.VideoPlaneConfirmed(kT0)) << "an active viewer on tiles leaves the plane unconfirmed";

    viewers.ResetViewersForEpoch(2);
    videoEpoch = 2;
    EXPECT_TRUE(viewers.ViewerVideoDelivery(1).tilesRequested) << "a new epoch keeps the request";
    EXPECT_FALSE(Feedback(1, 0, kT0));
}

TEST_F(ViewerVideoTest, SendsOfAnOldEpochAreIgnoredAndAStaleStateRestarts) {
    viewers.RegisterViewerVideo(1);
    Send(1, 1, 5, kT0);
    videoEpoch = 2;  // epoch moved on without the viewers being reset yet
    // The epoch is passed by hand because Send would stamp epoch 2. A send stamped with epoch 1 is
    // dropped and the mark stays at 5.
    viewers.NoteViewerVideoSent(1, 6, 1, kT0);
    EXPECT_EQ(viewers.ViewerVideoDelivery(1).sentHigh, 5u);

    // The first send of the current epoch replaces the stale state: frame 1 becomes both first and
    // highest sent, and progress is timed from this send.
    viewers.NoteViewerVideoSent(1, 1, 2, kT0 + kMs);
    const ViewerVideoDeliveryInfo info = viewers.ViewerVideoDelivery(1);
    EXPECT_EQ(info.epoch, 2u);
    EXPECT_EQ(info.firstSent, 1u);
    EXPECT_EQ(info.sentHigh, 1u);
    EXPECT_EQ(info.progressAt, kT0 + kMs);
}

TEST_F(ViewerVideoTest, TileAcknowledgementsOnlyMoveForward) {
    viewers.RegisterViewerVideo(1);
    viewers.NoteViewerTileAck(1, 7, kT0);
    viewers.NoteViewerTileAck(1, 5, kT0 + kMs);
    EXPECT_EQ(viewers.ViewerVideoDelivery(1).tileAck, 7u);
    // The lower acknowledgement leaves the time alone as well, so it does not pass for fresh
    // activity.
    EXPECT_EQ(viewers.ViewerVideoDelivery(1).tileAckAt, kT0);
    EXPECT_FALSE(viewers.ViewerVideoDelivery(9).active) << "unknown viewers read as inactive";
}

TEST_F(ViewerVideoTest, SummaryPicksTheWorstViewerAndTheSmallerIdOnATie) {
    for (std::uint64_t conn : {9, 4, 6}) {
        viewers.RegisterViewerVideo(conn);
    }
    Send(9, 1, 20, kT0);
    Send(4, 1, 20, kT0);
    Send(6, 1, 20, kT0);
    // Viewers 9 and 4 both lag by 20 - 8 = 12 and viewer 6 by 5, so the tie is between 9 and 4,
    // and 4 wins.
    ASSERT_TRUE(Feedback(9, 8, kT0));
    ASSERT_TRUE(Feedback(4, 8, kT0));
    ASSERT_TRUE(Feedback(6, 15, kT0));

    sharedvideo::FeedbackSummary s = viewers.ViewerVideoSummary(kT0);
    EXPECT_EQ(s.activeViewers, 3u);
    EXPECT_EQ(s.worstViewer, 4u);
    EXPECT_EQ(s.maxLag, 12u);
    EXPECT_EQ(s.worstSent, 20u);
    EXPECT_EQ(s.worstDecoded, 8u);
    EXPECT_FALSE(s.allLagging) << "viewer 6 is within its budget";

    ASSERT_TRUE(Feedback(6, 10, kT0)) << "older report, accepted but no progress";
    EXPECT_FALSE(viewers.ViewerVideoSummary(kT0 + 499 * kMs).allLagging) << "not late before half a second";
    // Once viewer 6 is inactive, only 9 and 4 are judged. Both are 12 behind and made their last
    // progress exactly 500 ms before the check below.
    viewers.SetViewerVideoActive(6, false);
    EXPECT_TRUE(viewers.ViewerVideoSummary(kT0 + 500 * kMs).allLagging);
}

TEST(SummarizeTest, TieGoesToTheSmallerConnectionIdWhateverTheMapOrder) {
    ViewerVideoState lagging;
    lagging.epoch = 1;
    lagging.firstSent = 1;
    lagging.sentHigh = 20;
    lagging.decodedHigh = 8;
    // Both insertion orders are tried because the winner must not depend on which entry the map
    // visits first.
    for (const auto& ids : {std::array<std::uint64_t, 2>{9, 4}, std::array<std::uint64_t, 2>{4, 9}}) {
        ViewerVideoMap map;
        for (std::uint64_t id : ids) {
            map.emplace(id, lagging);
        }
        const sharedvideo::FeedbackSummary s = sharedvideo::Summarize(map, 1, kT0);
        EXPECT_EQ(s.worstViewer, 4u);
        EXPECT_EQ(s.maxLag, 12u);
        EXPECT_EQ(s.activeViewers, 2u);
    }
}

TEST_F(ViewerVideoTest, StalledAndStoppedViewersAreDetected) {
    struct Case {
        const char* name;
        std::uint32_t sent;
        std::int64_t feedbackAt;  // repeated report of frame 5; 0 = none after the first
        std::int64_t tileAckAt;   // 0 = none
        std::int64_t now;
        bool decoderStalled;
        bool videoStopped;
    };
    // A stalled decoder needs a large lag, a full second without progress and feedback younger
    // than a second. Lag is the sent count minus 5, so 40 gives 35. A viewer that is silent on
    // video but still acknowledges tiles counts as stopped, not stalled.
    const Case cases[] = {
        {"lag 35, still reporting, no progress for a second", 40, kT0 + 900 * kMs, 0, kT0 + 1000 * kMs, true, true},
        {"progress less than a second ago", 40, kT0 + 900 * kMs, 0, kT0 + 999 * kMs, false, false},
        {"feedback a second old", 40, 0, 0, kT0 + 1000 * kMs, false, false},
        {"lag 15 still acknowledging tiles", 20, 0, kT0 + 900 * kMs, kT0 + 1000 * kMs, false, true},
        {"lag 12 is not far behind", 17, kT0 + 900 * kMs, 0, kT0 + 1000 * kMs, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        viewers.RegisterViewerVideo(1);
        Send(1, 1, c.sent, kT0);
        ASSERT_TRUE(Feedback(1, 5, kT0));
        if (c.feedbackAt != 0) {
            // Repeating frame 5 renews the feedback time but is no progress, which separates a
            // decoder that is stuck from a viewer that has gone quiet.
            ASSERT_TRUE(Feedback(1, 5, c.feedbackAt));
        }
        if (c.tileAckAt != 0) {
            viewers.NoteViewerTileAck(1, 1, c.tileAckAt);
        }
        const sharedvideo::FeedbackSummary s = viewers.ViewerVideoSummary(c.now);
        EXPECT_EQ(s.decoderStalled, c.decoderStalled);
        EXPECT_EQ(s.videoStopped, c.videoStopped);
        viewers.RemoveViewerVideo(1);
    }
}

TEST_F(ViewerVideoTest, VideoPlaneConfirmedByEveryActiveViewer) {
    EXPECT_FALSE(viewers.VideoPlaneConfirmed(kT0)) << "nobody to confirm";
    viewers.RegisterViewerVideo(1);
    viewers.RegisterViewerVideo(2);
    Send(1, 1, 5, kT0);
    EXPECT_FALSE(viewers.VideoPlaneConfirmed(kT0)) << "nothing decoded yet";
    ASSERT_TRUE(Feedback(1, 5, kT0));
    EXPECT_FALSE(viewers.VideoPlaneConfirmed(kT0)) << "viewer 2 decoded nothing";
    viewers.SetViewerVideoActive(2, false);
    EXPECT_TRUE(viewers.VideoPlaneConfirmed(kT0));

    // The viewer had caught up, so the time it is behind starts with this send at 10 ms: 4009 ms
    // is 3999 ms behind and passes, 4010 ms is the full four seconds and fails.
    Send(1, 6, 8, kT0 + 10 * kMs);
    EXPECT_TRUE(viewers.VideoPlaneConfirmed(kT0 + 4009 * kMs));
    EXPECT_FALSE(viewers.VideoPlaneConfirmed(kT0 + 4010 * kMs)) << "behind for more than four seconds";

    planeReady = false;
    // Catching up first removes the lag, so the missing encoder alone explains the two refusals.
    ASSERT_TRUE(Feedback(1, 8, kT0 + 4010 * kMs));
    EXPECT_FALSE(viewers.VideoPlaneConfirmed(kT0 + 4010 * kMs)) << "no ready encoder";
    EXPECT_FALSE(viewers.CanUseVideoPlane(kT0 + 4010 * kMs));
}

TEST_F(ViewerVideoTest, AdmissionLetsAPendingKeyframeThrough) {
    EXPECT_TRUE(viewers.VideoAdmissionOpen()) << "no viewer at all";
    viewers.RegisterViewerVideo(1);
    Send(1, 1, 30, kT0);
    ASSERT_TRUE(Feedback(1, 10, kT0));
    EXPECT_FALSE(viewers.VideoAdmissionOpen());
    keyframePending = true;
    EXPECT_TRUE(viewers.VideoAdmissionOpen());

    viewers.SetViewerVideoActive(1, false);
    // The keyframe is still pending here, yet admission stays closed: nobody is watching who could
    // use it.
    EXPECT_FALSE(viewers.VideoAdmissionOpen()) << "only an inactive viewer in this epoch";
    videoEpoch = 2;
    EXPECT_TRUE(viewers.VideoAdmissionOpen()) << "no viewer of the current epoch";
}

TEST(QueueDelayFloorTest, KeepsTheMinimumOfTheLastFiveSeconds) {
    QueueDelayFloor floor;
    EXPECT_EQ(floor.FloorMs(), 0.0f);
    struct Step {
        float delay;
        std::int64_t second;
        float floorMs;
    };
    // Delays of the same second keep the smaller value, 8. By second 16 second 10 has left the
    // window, so 20 from second 12 is the floor. An earlier second, 3, is accepted too, and the
    // floor never exceeds 30, as the delay of 40 shows.
    const Step steps[] = {
        {12, 10, 12}, {8, 10, 8}, {20, 12, 8}, {25, 16, 20}, {25, 30, 25}, {5, 3, 5}, {40, 40, 30},
    };
    for (const Step& s : steps) {
        floor.Update(s.delay, s.second);
        EXPECT_EQ(floor.FloorMs(), s.floorMs) << s.delay << " ms in second " << s.second;
    }
    floor.Reset();
    EXPECT_EQ(floor.FloorMs(), 0.0f);
}

// ---- Bitrate adapter ----

class GpuBitrateAdapterTest : public ViewerVideoTest {
protected:
    std::mutex bitrateMutex;
    std::uint32_t videoBitrateBps = 3'000'000;
    std::mutex videoEncodeMutex;
    // Built on the mutexes, the rate and the registry, so these must be declared first. The
    // adapter reads videoBitrateBps on its passes and writes accepted rates back, which lets a
    // test change the rate in between.
    GpuBitrateAdapter adapter{{bitrateMutex, videoBitrateBps, videoEncodeMutex, viewers}};
    std::vector<std::uint32_t> rateCalls;
    bool setBitrateSucceeds = true;
    int sharedKeyframes = 0;
    int stallResets = 0;
    std::uint32_t sentUpTo = 0;

    GpuBitrateAdapter::Inputs in{};
    GpuBitrateAdapter::Actions act{
        [] { return true; },
        [this](std::uint32_t bps) {
            // Records the attempt before answering, so refused rates appear in the list as well.
            rateCalls.push_back(bps);
            return setBitrateSucceeds;
        },
        [this] { ++sharedKeyframes; },
        [this] { ++stallResets; },
    };

    void SetUp() override {
        // The latest round trip equals the baseline, which means no queueing delay unless a test
        // raises it.
        in.captureWidth = 1920;
        in.captureHeight = 1080;
        in.smoothedRttMs = 20;
        in.latestRttMs = 20;
        in.baselineRttMs = 20;
        viewers.RegisterViewerVideo(1);
    }
    // The viewer is sent at least two more frames and decodes all but the last `lag` of them.
    void Progress(std::uint32_t lag, std::int64_t at) {
        // With lag 35 the first call sends frames 1 to 37 and reports 2, the next sends up to 39
        // and reports 4. The report is thus never 0 and rises while the lag stays the same.
        const std::uint32_t last = std::max(sentUpTo + 2, lag + 2);
        Send(1, sentUpTo + 1, last, at);
        sentUpTo = last;
        ASSERT_TRUE(Feedback(1, last - lag, at));
    }
    void Pass(std::int64_t at) {
        in.nowNs = at;
        adapter.AdaptGpuEncoderBitrate(in, act);
    }
    // `count` passes 500 ms apart, continuing from the previous ones, while the viewer keeps a steady lag.
    void SteadyPasses(int count, std::uint32_t lag) {
        for (int i = 0; i < count; ++i) {
            // The report goes in before the pass at the same instant, so the adapter judges the
            // current lag.
            Progress(lag, clockNs);
            Pass(clockNs);
            clockNs += 500 * kMs;
        }
    }
    std::int64_t clockNs = kT0;
};

TEST_F(GpuBitrateAdapterTest, CalmNetworkClimbsAtMostByHalfAgainPerCalmSecond) {
    videoBitrateBps = 2'500'000;
    SteadyPasses(3, 0);  // records the time, starts the calm second, waits
    EXPECT_TRUE(rateCalls.empty());
    // The calm second starts at 500 ms, so 1500 ms, the first pass of this batch, is the earliest
    // that can raise the rate. From 2,500,000 the cap allows 4,000,000; once the target is
    // reached, further passes make no call.
    SteadyPasses(10, 0);
    // 1920 x 1080 at 0.07 bit per pixel and 30 fps is 4,354,560 bit/s; the first step is capped at x1.6 and the
    // next needs another calm second.
    EXPECT_EQ(rateCalls, (std::vector<std::uint32_t>{4'000'000, 4'354'560}));
    EXPECT_EQ(videoBitrateBps, 4'354'560u);
}

TEST_F(GpuBitrateAdapterTest, NoIncreaseWithoutARoundTripEstimateOrConfirmedPlane) {
    in.smoothedRttMs = 0;
    SteadyPasses(8, 0);
    EXPECT_TRUE(rateCalls.empty());

    in.smoothedRttMs = 20;
    // Without a ready encoder the plane is not confirmed, which blocks the climb even though the
    // round trip is known again and the target lies above 3,000,000.
    planeReady = false;
    SteadyPasses(8, 0);
    EXPECT_TRUE(rateCalls.empty());
    EXPECT_EQ(videoBitrateBps, 3'000'000u);
}

TEST_F(GpuBitrateAdapterTest, HeavyLagDropsTheRateAfterThreeQuarterSecond) {
    Progress(35, kT0);
    Pass(kT0);
    for (int i = 1; i <= 2; ++i) {
        Progress(35, kT0 + i * 500 * kMs);
        Pass(kT0 + i * 500 * kMs);
    }
    EXPECT_TRUE(rateCalls.empty()) << "the wish to decrease has lasted only 500 ms";
    Progress(35, kT0 + 1500 * kMs);
    Pass(kT0 + 1500 * kMs);
    // The target under heavy lag is 1920 x 1080 x 0.015 bit x 30 fps = 933,120 bit/s. The wish
    // starts at 500 ms, so this pass finds it 1000 ms old, past the 750 ms it must last.
    EXPECT_EQ(rateCalls, (std::vector<std::uint32_t>{933'120}));
}

TEST_F(GpuBitrateAdapterTest, AllViewersLateHalvesTheRateDownToTheFloor) {
    Send(1, 1, 20, kT0);
    ASSERT_TRUE(Feedback(1, 5, kT0));
    for (int i = 0; i <= 6; ++i) {
        Pass(kT0 + i * 500 * kMs);
    }
    // Half of 750,000 would be 375,000, so the floor of 600,000 takes its place.
    EXPECT_EQ(rateCalls, (std::vector<std::uint32_t>{1'500'000, 750'000, 600'000}));
}

TEST_F(GpuBitrateAdapterTest, SteadyQueueingDelayBecomesTheFloorNotCongestion) {
    videoBitrateBps = 8'000'000;
    in.latestRttMs = 60;  // 40 ms of queueing, of which up to 30 ms is the floor
    SteadyPasses(5, 0);
    // Congestion 10 ms counts as calm (0.07 bit per pixel); 40 ms would have given 0.035.
    EXPECT_EQ(rateCalls, (std::vector<std::uint32_t>{4'354'560}));
}

TEST_F(GpuBitrateAdapterTest, ProfileBudgetAndSoftwareEncoderCapTheRate) {
    in.maxBytesPerSecond = 25'000;
    SteadyPasses(2, 0);
    // The budget of 25,000 bytes/s is 200,000 bit/s, of which 80 percent is used. This cap goes
    // below the 600,000 floor and takes effect on the second pass, without the wait that lag
    // needs.
    EXPECT_EQ(rateCalls, (std::vector<std::uint32_t>{160'000}));

    GpuBitrateAdapter::Inputs software = in;
    software.maxBytesPerSecond = 0;
    software.softwareVideo = true;
    in = software;
    videoBitrateBps = 8'000'000;
    rateCalls.clear();
    Pass(kT0 + 1000 * kMs);
    // The picture size alone would allow 4,354,560, so it is the software encoder's limit of
    // 3,000,000 that decides.
    EXPECT_EQ(rateCalls, (std::vector<std::uint32_t>{3'000'000}));
}

// A software HEVC encoder reopens for each new rate: the rate never climbs above the start, but still falls.
TEST_F(GpuBitrateAdapterTest, ARateCeilingStopsTheClimbButNotTheFall) {
    videoBitrateBps = 2'500'000;
    in.rateCeilingBps = 2'500'000;
    // The same number of passes raises this starting rate to 4,354,560 when no ceiling is set.
    SteadyPasses(13, 0);
    EXPECT_TRUE(rateCalls.empty()) << "climbed above the ceiling";
    SteadyPasses(4, 35);
    ASSERT_FALSE(rateCalls.empty()) << "heavy lag lowers the rate";
    EXPECT_LT(rateCalls.back(), 2'500'000u);
    rateCalls.clear();
    SteadyPasses(13, 0);
    ASSERT_FALSE(rateCalls.empty()) << "a calm network brings it back";
    EXPECT_EQ(rateCalls.back(), 2'500'000u);
}

TEST_F(GpuBitrateAdapterTest, AdaptsAtMostEvery500MsAndKeepsTheRateWhenTheEncoderRefuses) {
    in.maxBytesPerSecond = 25'000;
    setBitrateSucceeds = false;
    // The pass at 0 records the time and the one at 500 adapts. Those at 600, 900 and 999 come
    // less than 500 ms later and do nothing, so 1000 makes the second attempt.
    for (std::int64_t ms : {0, 500, 600, 900, 999, 1000}) {
        Progress(0, kT0 + ms * kMs);
        Pass(kT0 + ms * kMs);
    }
    EXPECT_EQ(rateCalls.size(), 2u);
    // A refused rate is not stored, so the next adapting pass starts from the old value and tries
    // again.
    EXPECT_EQ(videoBitrateBps, 3'000'000u);
}

TEST_F(GpuBitrateAdapterTest, TelemetryResetRestartsTheAdapter) {
    in.maxBytesPerSecond = 25'000;  // every adapting pass lowers the rate to 160,000 bit/s
    SteadyPasses(2, 0);
    ASSERT_EQ(rateCalls.size(), 1u);
    // The rate is put back above the budget so that an adapting pass would have to make a call; no
    // call then proves that the pass did not adapt.
    videoBitrateBps = 8'000'000;
    in.telemetryGeneration = 1;
    SteadyPasses(1, 0);
    EXPECT_EQ(rateCalls.size(), 1u) << "the first pass after a reset only records the time";
    SteadyPasses(1, 0);
    EXPECT_EQ(rateCalls.size(), 2u);
}

TEST_F(GpuBitrateAdapterTest, StalledDecoderGetsASharedKeyframeAtMostOncePerSecond) {
    Send(1, 1, 40, kT0);
    ASSERT_TRUE(Feedback(1, 5, kT0));
    std::vector<int> keyframesAfterPass;
    for (int i = 0; i <= 5; ++i) {
        const std::int64_t at = kT0 + i * 500 * kMs;
        ASSERT_TRUE(Feedback(1, 5, at));  // still reporting, never progressing
        Pass(at);
        keyframesAfterPass.push_back(sharedKeyframes);
    }
    // Stalled from 1 s on; then again once a second has passed since the last shared keyframe.
    EXPECT_EQ(keyframesAfterPass, (std::vector<int>{0, 0, 1, 1, 2, 2}));
    // Each shared keyframe comes with one stall reset.
    EXPECT_EQ(stallResets, 2);

    // The registry learns of a pending keyframe through its hook and the adapter through its
    // inputs, so both are set.
    keyframePending = true;
    in.keyframePending = true;
    Pass(kT0 + 4000 * kMs);
    EXPECT_EQ(sharedKeyframes, 2) << "a pending keyframe already repairs the viewer";
}

}  // namespace
}  // namespace vorlyn
