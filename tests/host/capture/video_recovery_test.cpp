/*
 * Checks how the video plane falls back when encoding fails and how it climbs up again. A failure
 * is raised through the failed flag or by the scripted encoder, and a recovery pass then moves one
 * rung down: hardware HEVC, hardware H.264, software H.264, complete tiles. From the last rung,
 * timed attempts reopen the hardware. The fixture's clock moves only when a test advances it, so
 * retry times are exact to the millisecond, while waits for the encoder's worker use real time.
 * The session's flags and the encoder are shared with that worker, so the helpers take the
 * matching mutex first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/capture/video_plane_fixture.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using test::VideoPlaneTest;

// The tests probe 1 ms before this interval and exactly at it, so a change of the retry time in
// the session has to be made here too.
constexpr std::int64_t kRetryMs = 30'000;

class RecoveryTest : public VideoPlaneTest {
protected:
    // One recovery pass at the fixture's time, with the encode mutex held as the Locked call
    // needs. Without a failure or a due retry it changes nothing.
    void Recover() {
        std::lock_guard encode(session->videoPlane.videoEncodeMutex);
        session->ApplyAppleVideoRecoveryLocked(Now());
    }

    // Raises the flag the pass looks at, so a rung can be failed without making the scripted
    // encoder fail.
    void FailAndRecover() {
        session->videoPlane.videoFailed.store(true);
        Recover();
    }

    struct Mode {
        bool encoder;
        bool software;
        std::uint8_t codec;
    };

    // Reads the pointer and the codec under the encoder mutex, so a switch cannot replace the
    // encoder between the two. Codec 0 stands for having no encoder.
    Mode CurrentMode() const {
        std::lock_guard encoder(session->videoPlane.encoderMutex);
        return {session->videoPlane.gpuEncoder != nullptr, session->videoPlane.softwareVideo.load(),
                session->videoPlane.gpuEncoder ? session->videoPlane.gpuEncoder->Codec() : std::uint8_t{0}};
    }

    // The whole log line, so a change of its wording in the session breaks these tests.
    static std::string SwitchLine(const char* mode) {
        return std::string("[VIDEO-RECOVERY] Switched to ") + mode +
               "; fresh reference requested, GPU recovery remains available.";
    }
};

TEST_F(RecoveryTest, FailuresStepDownTheLadderEachInAFreshEpoch) {
    StartHosting(kVideoCodecHevc);
    ASSERT_EQ(session->HardwareVideoCodec(), kVideoCodecHevc);
    test::LogCapture log;

    struct Step {
        const char* mode;
        bool encoder;
        bool software;
        std::uint8_t codec;
    };
    // The rungs below hardware HEVC in the order they are reached. Software video still has an
    // encoder object; only complete tiles has none, hence codec 0.
    const Step steps[] = {
        {"hardware H.264", true, false, kVideoCodecH264},
        {"software H.264", true, true, kVideoCodecH264},
        {"complete tiles", false, false, 0},
    };
    for (const Step& step : steps) {
        // The counters are noted and both tile flags are set to the opposite of what is expected,
        // so the checks below can pass only if this very step changed them. Exactly one more epoch
        // and one more keyframe token also rule out a double switch.
        const std::uint32_t epoch = session->videoPlane.videoEpoch.load();
        const std::uint64_t token = session->videoPlane.KeyframeToken();
        session->fullTileFrameRequested.store(false);
        session->fullTileFrameSent.store(true);
        FailAndRecover();
        const Mode mode = CurrentMode();
        EXPECT_EQ(mode.encoder, step.encoder) << step.mode;
        EXPECT_EQ(mode.software, step.software) << step.mode;
        EXPECT_EQ(mode.codec, step.codec) << step.mode;
        EXPECT_EQ(session->videoPlane.tilesOnly.load(), !step.encoder) << step.mode;
        EXPECT_EQ(session->videoPlane.videoEpoch.load(), epoch + 1) << step.mode;
        EXPECT_EQ(session->videoPlane.KeyframeToken(), token + 1) << step.mode;
        EXPECT_TRUE(session->videoPlane.keyframePending.load()) << step.mode;
        EXPECT_TRUE(session->fullTileFrameRequested.load()) << step.mode;
        EXPECT_FALSE(session->fullTileFrameSent.load()) << step.mode;
        if (step.software) {
            // The encoder pointer is read directly here, so the mutex is taken again; CurrentMode
            // released it when it returned.
            std::lock_guard encoder(session->videoPlane.encoderMutex);
            EXPECT_EQ(session->videoPlane.gpuEncoder->Fps(), 15u);
            EXPECT_LE(session->videoPlane.gpuEncoder->BitrateBps(), 3'000'000u);
            EXPECT_EQ(session->videoPlane.negotiatedCodec.load(), kVideoCodecH264)
                << "software video settles the codec";
        }
    }
    const std::string text = log.Text();
    std::size_t at = 0;
    for (const Step& step : steps) {
        // Each search starts at the previous match, so a line logged too early is not found. Once
        // a search fails, the position is npos and the later ones fail too.
        at = text.find(SwitchLine(step.mode), at);
        EXPECT_NE(at, std::string::npos) << step.mode << " logged in ladder order";
    }
    EXPECT_TRUE(session->videoPlane.h264Only.load());

    Recover();
    EXPECT_FALSE(CurrentMode().encoder) << "nothing failed and the retry time has not come";
}

// Counted from the step to complete tiles: no attempt at 29,999 ms, a failed one at 30,000, none
// at 59,999, and a successful one at 60,000.
TEST_F(RecoveryTest, CompleteTilesTryTheHardwareAgainEveryThirtySeconds) {
    StartHosting();
    FailAndRecover();  // hardware H.264
    FailAndRecover();  // software H.264
    FailAndRecover();  // complete tiles
    ASSERT_TRUE(session->videoPlane.tilesOnly.load());

    script->SetOpenResult(false);
    Advance(kRetryMs - 1);
    Recover();
    EXPECT_TRUE(session->videoPlane.tilesOnly.load());
    Advance(1);
    // Taken before the failing attempt and used again after the successful one, so the +1 there
    // proves that the failed attempt in between opened no epoch.
    const std::uint32_t epoch = session->videoPlane.videoEpoch.load();
    Recover();
    EXPECT_TRUE(session->videoPlane.tilesOnly.load()) << "the hardware still cannot open";
    EXPECT_EQ(session->videoPlane.videoEpoch.load(), epoch) << "a failed attempt changes nothing else";

    script->SetOpenResult(true);
    Advance(kRetryMs - 1);
    Recover();
    EXPECT_TRUE(session->videoPlane.tilesOnly.load()) << "the failed attempt pushed the next one 30 s out";
    test::LogCapture log;
    Advance(1);
    Recover();
    const Mode back = CurrentMode();
    EXPECT_TRUE(back.encoder);
    EXPECT_FALSE(back.software);
    EXPECT_EQ(back.codec, kVideoCodecH264) << "H.264 stays in force for the hosting period";
    EXPECT_FALSE(session->videoPlane.tilesOnly.load());
    EXPECT_EQ(session->videoPlane.videoEpoch.load(), epoch + 1);
    EXPECT_TRUE(log.Contains(SwitchLine("hardware H.264")));

    // Hardware H.264 was tried in this hosting period already: the next failure goes straight to software.
    FailAndRecover();
    EXPECT_TRUE(CurrentMode().software);

    // A new hosting period starts over at the top of the ladder.
    session->PrepareFreshViewerSession();
    EXPECT_FALSE(session->videoPlane.h264Only.load());
    EXPECT_FALSE(session->videoPlane.softwareVideo.load());
    EXPECT_FALSE(session->videoPlane.tilesOnly.load());
}

TEST_F(RecoveryTest, AnEncoderThatReportsFailureIsRetired) {
    StartHosting();
    ASSERT_TRUE(CurrentMode().encoder);
    test::LogCapture log;
    script->SetFailed(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The worker runs on real time, so the loop polls for up to 5 s. It stops at the first switch,
    // because further passes with the script still failing could go down another rung.
    while (!session->videoPlane.h264Only.load() && std::chrono::steady_clock::now() < deadline) {
        Recover();  // the worker notices the failure on its next pass
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    script->SetFailed(false);
    EXPECT_TRUE(session->videoPlane.h264Only.load());
    const std::string text = log.Text();
    EXPECT_NE(text.find("[MAC-VIDEO-WORKER] hardware encoder failed"), std::string::npos);
    EXPECT_NE(text.find(SwitchLine("hardware H.264")), std::string::npos);
}

TEST_F(RecoveryTest, RepeatedConversionFailuresReachTheLadderThroughTheFailedFlag) {
    StartHosting();
    Deposit();
    // The prepare thread sets the flag after three conversion failures in a row; the next deposit acts on it.
    session->videoPlane.videoFailed.store(true);
    // Moves the clock past the gap between submissions at 30 fps (about 33 ms). No recovery pass
    // is called here: the deposit itself has to clear the flag and change the encoder.
    Advance(40);
    Deposit();
    EXPECT_FALSE(session->videoPlane.videoFailed.load());
    EXPECT_TRUE(session->videoPlane.h264Only.load());
    EXPECT_TRUE(CurrentMode().encoder);
}

}  // namespace
}  // namespace vorlyn
