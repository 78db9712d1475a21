// The plane routing the encoder backend reports, and the video plane's encoding under each routing.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/capture/profile/plane_routing.h"
#include "host/capture/video/video_plane_internal.h"
#include "tests/host/capture/video_plane_fixture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

TEST(PlaneRoutingTest, TheBackendDecidesUnlessTheSettingForcesOne) {
    struct Case {
        std::string name;
        std::optional<std::string> setting;  // VORLYN_PLANE_ROUTING
        std::optional<PlaneRouting> standIn;  // a scripted backend reporting this; none: the native backend
        PlaneRouting expected;
    };
    const std::vector<Case> cases = {
        {"native encoder", std::nullopt, std::nullopt, PlaneRouting::SoftwareEncoder},
        {"hardware stand-in", std::nullopt, PlaneRouting::HardwareEncoder, PlaneRouting::HardwareEncoder},
        {"software stand-in", std::nullopt, PlaneRouting::SoftwareEncoder, PlaneRouting::SoftwareEncoder},
        {"forced hardware", "hardware", std::nullopt, PlaneRouting::HardwareEncoder},
        {"forced software", "software", PlaneRouting::HardwareEncoder, PlaneRouting::SoftwareEncoder},
        {"unknown setting", "fastest", PlaneRouting::HardwareEncoder, PlaneRouting::HardwareEncoder},
    };
    for (const Case& c : cases) {
        test::ScopedEnv setting{"VORLYN_PLANE_ROUTING", c.setting};
        const auto script = VideoBackendScript::Make();
        std::optional<ScopedVideoBackendOverride> standIn;
        if (c.standIn) {
            standIn.emplace(script->Factory(), *c.standIn);
        }
        EXPECT_EQ(CurrentPlaneRouting(), c.expected) << c.name;
    }
}

class SoftwareRoutedVideoPlaneTest : public test::VideoPlaneTest {
protected:
    SoftwareRoutedVideoPlaneTest() : VideoPlaneTest(PlaneRouting::SoftwareEncoder) {}

    // What the capture worker does between deposits.
    void Upkeep() { session->videoPlane.RunCaptureWorkerPass(Now()); }
};

TEST_F(SoftwareRoutedVideoPlaneTest, ChangesAndAStillScreenAreNotEncodedUntilVideoOwnsMotion) {
    StartHosting();
    ASSERT_EQ(session->videoPlane.routing.load(), PlaneRouting::SoftwareEncoder) << "the backend's report";
    // A viewer asking for a reference is the one reason to encode without motion: the next capture goes out.
    session->videoPlane.ForceKeyframe(false);
    Deposit();
    ASSERT_TRUE(script->WaitForEncoded(1, std::chrono::seconds(5)));
    ASSERT_EQ(CollectUnits(1).size(), 1u);
    EXPECT_FALSE(session->videoPlane.keyframePending.load());

    // A fresh encoder's first frames are far slower than the rest: repeats of the still picture spend them, not the
    // first frames of a motion.
    EXPECT_FALSE(session->videoPlane.Resting(Now())) << "the encoder is warming up";
    for (int step = 0; step < 50 && session->videoPlane.encoderWarmingUp.load(); ++step) {
        Advance(100);
        Upkeep();
        CollectUnits(1, std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(session->videoPlane.encoderWarmingUp.load());
    const std::size_t warm = EncodedCount();
    EXPECT_EQ(warm, std::size_t{videoplane::kSoftwareWarmUpFrames});

    // Six seconds of changes and stillness the tile plane keeps: no submission, no repeat.
    for (int step = 0; step < 60; ++step) {
        Advance(100);
        if (step % 3 == 0) {
            Deposit();
        }
        Upkeep();
    }
    EXPECT_EQ(EncodedCount(), warm);
    EXPECT_TRUE(session->videoPlane.Resting(Now())) << "nothing for the workers to look at until a capture comes";
    EXPECT_FALSE(session->videoPlane.WantsPreparedPicture(Now())) << "captures need no NV12 picture meanwhile";
    session->videoPlane.ReleaseRetainedPicture();
    EXPECT_TRUE(session->videoPlane.WantsPreparedPicture(Now())) << "without any picture for a reference";
    Deposit();
    EXPECT_EQ(EncodedCount(), warm);
    session->videoPlane.keyframePending.store(true);
    EXPECT_TRUE(session->videoPlane.WantsPreparedPicture(Now())) << "a viewer waiting for a reference";
    session->videoPlane.keyframePending.store(false);

    // The tile plane hands a moving region over: the retained picture and every capture while it lasts go out.
    EXPECT_FALSE(session->videoPlane.TakeMotion(Now(), session->captureSerial.load()));
    EXPECT_FALSE(session->videoPlane.Resting(Now()));
    EXPECT_TRUE(session->videoPlane.WantsPreparedPicture(Now()));
    Upkeep();
    ASSERT_TRUE(script->WaitForEncoded(warm + 1, std::chrono::seconds(5)));
    Advance(70);
    session->videoPlane.TakeMotion(Now(), session->captureSerial.load());
    Deposit();
    ASSERT_TRUE(script->WaitForEncoded(warm + 2, std::chrono::seconds(5)));

    // Once the region calmed, captures and the still picture stay unencoded again.
    Advance(500);
    Deposit();
    for (int step = 0; step < 30; ++step) {
        Advance(100);
        Upkeep();
    }
    EXPECT_EQ(EncodedCount(), warm + 2);
    EXPECT_TRUE(session->videoPlane.Resting(Now()));
}

// Captures of a moving region come about at the encoder's pace, a little early or late: none waits for the next
// slot, so none queues behind the one before.
TEST_F(SoftwareRoutedVideoPlaneTest, ACaptureALittleEarlyForThePaceIsEncodedAtOnce) {
    StartHosting();
    session->videoPlane.TakeMotion(Now(), session->captureSerial.load());
    Deposit();
    ASSERT_TRUE(script->WaitForEncoded(1, std::chrono::seconds(5)));
    for (std::size_t capture = 2; capture <= 8; ++capture) {
        Advance(capture % 2 == 0 ? 30 : 36);  // 30 a second on average, 3 ms early every other time
        session->videoPlane.TakeMotion(Now(), session->captureSerial.load());
        Deposit();
        ASSERT_TRUE(script->WaitForEncoded(capture, std::chrono::seconds(5))) << "capture " << capture << " waited";
    }
}

// Each capture of a moving region is encoded once: handing the motion on does not encode again the capture that
// went out on its deposit.
TEST_F(SoftwareRoutedVideoPlaneTest, MotionHandedOnEncodesEachCaptureOnce) {
    StartHosting();
    session->videoPlane.TakeMotion(Now(), session->captureSerial.load());
    for (std::size_t capture = 1; capture <= 6; ++capture) {
        Advance(33);
        Deposit();
        ASSERT_TRUE(script->WaitForEncoded(capture, std::chrono::seconds(5)));
        session->videoPlane.TakeMotion(Now(), session->captureSerial.load());  // the tile plane's pass over it
        Advance(26);
        Upkeep();
        Advance(-26);
    }
    EXPECT_EQ(CollectUnits(6).size(), 6u);
    EXPECT_EQ(EncodedCount(), 6u) << "a capture was encoded twice";
}

// Captures prepared while the plane rested have no NV12 picture: motion starting then encodes the next capture, not
// the picture retained from before it, and says it shows the motion only once that capture is encoded.
TEST_F(SoftwareRoutedVideoPlaneTest, MotionAfterARestEncodesItsNextCaptureAndThenShowsIt) {
    StartHosting();
    session->videoPlane.ForceKeyframe(false);
    Deposit();
    ASSERT_TRUE(script->WaitForEncoded(1, std::chrono::seconds(5)));
    ASSERT_EQ(CollectUnits(1).size(), 1u);
    Advance(2000);
    Deposit();  // kept, not encoded: the plane rests

    auto unprepared = MakeFrame(kWidth, kHeight, {{0, 0, 40, 40}});
    unprepared.video = nullptr;
    session->DepositAppleFrame(unprepared);
    EXPECT_FALSE(session->videoPlane.TakeMotion(Now(), session->captureSerial.load()));
    Upkeep();
    Advance(40);
    EXPECT_FALSE(session->videoPlane.TakeMotion(Now(), session->captureSerial.load()))
        << "nothing of the motion encoded yet";
    const std::uint64_t next = Deposit();
    const std::vector<VideoAu> units = CollectUnits(1);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].captureSerial, next);
    EXPECT_TRUE(session->videoPlane.TakeMotion(Now(), next));
    Upkeep();
    EXPECT_EQ(EncodedCount(), 2u) << "the picture from before the motion was encoded";
}

TEST_F(SoftwareRoutedVideoPlaneTest, OnlyAViewerWaitingForAReferenceOrAWarmingEncoderGetsARepeat) {
    StartHosting();
    Deposit();
    session->videoPlane.keyframePending.store(false);
    session->videoPlane.retainedVideoAt.store(Now() - 2000 * test::kMsNs);
    session->videoPlane.encoderWarmingUp.store(true);
    EXPECT_NE(session->ComputeRepeatVideoIntervalMs(Now()), 0u) << "a fresh encoder's first frames";
    session->videoPlane.encoderWarmingUp.store(false);
    EXPECT_EQ(session->ComputeRepeatVideoIntervalMs(Now()), 0u) << "a still picture is never encoded again";
    session->videoPlane.keyframePending.store(true);
    EXPECT_NE(session->ComputeRepeatVideoIntervalMs(Now()), 0u);
}

}  // namespace
}  // namespace vorlyn
