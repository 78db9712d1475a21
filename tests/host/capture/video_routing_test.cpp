// The plane routing the encoder backend reports, and the video plane's encoding under each routing.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/capture/profile/plane_routing.h"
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

    // Six seconds of changes and stillness the tile plane keeps: no submission, no repeat.
    for (int step = 0; step < 60; ++step) {
        Advance(100);
        if (step % 3 == 0) {
            Deposit();
        }
        Upkeep();
    }
    EXPECT_EQ(EncodedCount(), 1u);
    EXPECT_TRUE(session->videoPlane.Resting(Now())) << "nothing for the workers to look at until a capture comes";
    EXPECT_FALSE(session->videoPlane.WantsPreparedPicture(Now())) << "captures need no NV12 picture meanwhile";
    session->videoPlane.ReleaseRetainedPicture();
    EXPECT_TRUE(session->videoPlane.WantsPreparedPicture(Now())) << "without any picture for a reference";
    Deposit();
    EXPECT_EQ(EncodedCount(), 1u);
    session->videoPlane.keyframePending.store(true);
    EXPECT_TRUE(session->videoPlane.WantsPreparedPicture(Now())) << "a viewer waiting for a reference";
    session->videoPlane.keyframePending.store(false);

    // The tile plane hands a moving region over: the retained picture and every capture while it lasts go out.
    session->videoPlane.TakeMotion(Now());
    EXPECT_FALSE(session->videoPlane.Resting(Now()));
    EXPECT_TRUE(session->videoPlane.WantsPreparedPicture(Now()));
    Upkeep();
    ASSERT_TRUE(script->WaitForEncoded(2, std::chrono::seconds(5)));
    Advance(70);
    session->videoPlane.TakeMotion(Now());
    Deposit();
    ASSERT_TRUE(script->WaitForEncoded(3, std::chrono::seconds(5)));

    // Once the region calmed, captures and the still picture stay unencoded again.
    Advance(500);
    Deposit();
    for (int step = 0; step < 30; ++step) {
        Advance(100);
        Upkeep();
    }
    EXPECT_EQ(EncodedCount(), 3u);
    EXPECT_TRUE(session->videoPlane.Resting(Now()));
}

// Captures of a moving region come about at the encoder's pace, a little early or late: none waits for the next
// slot, so none queues behind the one before.
TEST_F(SoftwareRoutedVideoPlaneTest, ACaptureALittleEarlyForThePaceIsEncodedAtOnce) {
    StartHosting();
    session->videoPlane.TakeMotion(Now());
    Deposit();
    ASSERT_TRUE(script->WaitForEncoded(1, std::chrono::seconds(5)));
    for (std::size_t capture = 2; capture <= 8; ++capture) {
        Advance(capture % 2 == 0 ? 30 : 36);  // 30 a second on average, 3 ms early every other time
        session->videoPlane.TakeMotion(Now());
        Deposit();
        ASSERT_TRUE(script->WaitForEncoded(capture, std::chrono::seconds(5))) << "capture " << capture << " waited";
    }
}

// Each capture of a moving region is encoded once: handing the motion on does not encode again the capture that
// went out on its deposit.
TEST_F(SoftwareRoutedVideoPlaneTest, MotionHandedOnEncodesEachCaptureOnce) {
    StartHosting();
    session->videoPlane.TakeMotion(Now());
    for (std::size_t capture = 1; capture <= 6; ++capture) {
        Advance(33);
        Deposit();
        ASSERT_TRUE(script->WaitForEncoded(capture, std::chrono::seconds(5)));
        session->videoPlane.TakeMotion(Now());  // the tile plane's pass over the same capture
        Advance(26);
        Upkeep();
        Advance(-26);
    }
    EXPECT_EQ(CollectUnits(6).size(), 6u);
    EXPECT_EQ(EncodedCount(), 6u) << "a capture was encoded twice";
}

// Captures prepared while the plane rested have no NV12 picture: motion starting then encodes the picture still
// retained at once, and the next capture after it.
TEST_F(SoftwareRoutedVideoPlaneTest, MotionAfterARestEncodesTheRetainedPictureAtOnceThenTheNextCapture) {
    StartHosting();
    session->videoPlane.ForceKeyframe(false);
    Deposit();
    ASSERT_TRUE(script->WaitForEncoded(1, std::chrono::seconds(5)));
    ASSERT_EQ(CollectUnits(1).size(), 1u);
    Advance(2000);
    const std::uint64_t retained = Deposit();  // kept, not encoded: the plane rests

    auto unprepared = MakeFrame(kWidth, kHeight, {{0, 0, 40, 40}});
    unprepared.video = nullptr;
    session->DepositAppleFrame(unprepared);
    session->videoPlane.TakeMotion(Now());
    Upkeep();
    Advance(40);
    const std::uint64_t next = Deposit();
    const std::vector<VideoAu> units = CollectUnits(2);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].captureSerial, retained);
    EXPECT_EQ(units[1].captureSerial, next);
}

TEST_F(SoftwareRoutedVideoPlaneTest, OnlyAViewerWaitingForAReferenceGetsARepeat) {
    StartHosting();
    Deposit();
    session->videoPlane.keyframePending.store(false);
    session->videoPlane.retainedVideoAt.store(Now() - 2000 * test::kMsNs);
    EXPECT_EQ(session->ComputeRepeatVideoIntervalMs(Now()), 0u) << "a still picture is never encoded again";
    session->videoPlane.keyframePending.store(true);
    EXPECT_NE(session->ComputeRepeatVideoIntervalMs(Now()), 0u);
}

}  // namespace
}  // namespace vorlyn
