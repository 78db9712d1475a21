// The host's rules for members' cameras, presenting and chat.

#include <gtest/gtest.h>

#include "tests/calls/registry/registry_fixture.h"
#include "tests/support/log_capture.h"

namespace vorlyn::hostcall::regtest {
namespace {

class CallModerationTest : public RegistryTest {};

TEST_F(CallModerationTest, ARemoteSessionMemberAsksOnceForItsCamera) {
    // Has to exist before the first request, since the messages checked at the end are logged
    // along the way.
    test::LogCapture log;
    const std::uint16_t rita = JoinRecorded(a_, "rita", false);
    const std::uint16_t guest = registry_.Join("guest", nullptr, true);
    // The result says whether the user must be asked now, not whether the camera is allowed: it is
    // false here although CameraAllowed is true.
    EXPECT_FALSE(registry_.RequestCameraPermission(guest, true)) << "a conversation member may show it at once";
    EXPECT_TRUE(registry_.CameraAllowed(guest));
    EXPECT_FALSE(registry_.RequestCameraPermission(99, true));

    EXPECT_FALSE(registry_.CameraAllowed(rita));
    EXPECT_TRUE(registry_.RequestCameraPermission(rita, true)) << "a fresh request asks the user";
    EXPECT_FALSE(registry_.RequestCameraPermission(rita, true)) << "the user is being asked already";
    registry_.SetCameraAllowed(rita, true);
    EXPECT_TRUE(registry_.CameraAllowed(rita));
    EXPECT_FALSE(registry_.RequestCameraPermission(rita, true)) << "granted already";
    // What the registry has queued for rita is taken out first, so that LastRoster returns the
    // state after the grant.
    a_.Drain(registry_, rita);
    const Bytes roster = a_.LastRoster();
    // A header of 12 bytes and 56 per entry, 124 in all. The guest is in the call too but does not
    // appear in rita's roster.
    ASSERT_EQ(roster.size(), 12u + 2 * 56) << "the host and its own group";
    // The host's entry comes first, so rita's starts at 68 and the flag is byte 72.
    EXPECT_EQ(roster[12 + 56 + 4], 1) << "cameraAllowed in its own entry";

    // Withdrawing never asks the user, and it takes back the grant, so the next request starts
    // over.
    EXPECT_FALSE(registry_.RequestCameraPermission(rita, false));
    EXPECT_FALSE(registry_.CameraAllowed(rita));
    EXPECT_TRUE(log.Contains(
        "[CALL] Participant " + std::to_string(rita) + " withdrew its camera request - the grant it had is now cleared."));
    EXPECT_TRUE(registry_.RequestCameraPermission(rita, true)) << "a later request asks again";
    EXPECT_TRUE(log.Contains("[CALL] Camera from participant " + std::to_string(rita) + " ALLOWED by the local user."));
}

TEST_F(CallModerationTest, PresentingInAMeeting) {
    registry_.SetHostMeetingActive(true);
    const std::uint16_t a = registry_.Join("a", nullptr, true);
    const std::uint16_t b = registry_.Join("b", nullptr, true);

    // Unlike the camera request, true here means the member may present now. The refused request
    // is remembered and shown to the host.
    EXPECT_FALSE(registry_.RequestShare(a, true)) << "a waits for the host";
    EXPECT_TRUE(HostCallState().Participants().at(1).shareRequested);
    registry_.SetHostPresenting(true);
    registry_.SetShareAllowed(a, true);
    EXPECT_EQ(registry_.PresenterId(), a) << "allowing a pending request hands over the host's seat";

    EXPECT_FALSE(registry_.RequestShare(b, true));
    registry_.SetShareAllowed(b, true);
    EXPECT_EQ(registry_.PresenterId(), a) << "allowing while a member presents only stores the permission";
    // Permission and seat are separate: b is allowed by now but still refused, because a is
    // presenting.
    EXPECT_FALSE(registry_.RequestShare(b, true)) << "the seat is taken";

    registry_.SetShareAllowed(a, false);
    EXPECT_EQ(registry_.PresenterId(), CallRegistry::kNoMember) << "revoking unseats the presenter";
    // The permission stored earlier is enough once the seat is free; the host is not asked a
    // second time.
    EXPECT_TRUE(registry_.RequestShare(b, true));
    EXPECT_TRUE(registry_.ClaimPresenter(0)) << "the host may always take over";
    EXPECT_EQ(registry_.PresenterId(), 0);
    registry_.Leave(a);
    // The host had taken the seat from b. Releasing it leaves it empty and does not hand it back.
    registry_.ReleasePresenter(0);
    EXPECT_EQ(registry_.PresenterId(), CallRegistry::kNoMember);
}

TEST_F(CallModerationTest, PresentingInADirectCallFollowsTheRequestSequence) {
    const std::uint64_t token = AnsweredCall();
    const std::uint16_t caller = JoinRecorded(a_, "caller");
    EXPECT_FALSE(registry_.ClaimPresenter(caller)) << "no seat is claimed in a direct call";

    EXPECT_FALSE(registry_.RequestShare(caller, true));  // request 1
    // Withdrawing does not use up a number: the next request is number 2, as the accepted answer
    // below shows.
    EXPECT_FALSE(registry_.RequestShare(caller, false));
    EXPECT_FALSE(registry_.RequestShare(caller, true));  // request 2
    EXPECT_FALSE(registry_.SetDirectCallShareAllowed(token, caller, true, 1)) << "an answer to the older request";
    // Another call's token is refused even with the right number. Neither refusal uses up the
    // request, so the correct answer still works.
    EXPECT_FALSE(registry_.SetDirectCallShareAllowed(token + 1, caller, true, 2));
    EXPECT_TRUE(registry_.SetDirectCallShareAllowed(token, caller, true, 2));
    EXPECT_EQ(registry_.PresenterId(), caller);
    EXPECT_TRUE(registry_.RequestShare(caller, true)) << "granted and presenting";

    ASSERT_TRUE(registry_.SetDirectCallHostPresenting(token, true));
    EXPECT_EQ(registry_.PresenterId(), 0);
    // This is request 3, left open on purpose for the check after remote control begins.
    EXPECT_FALSE(registry_.RequestShare(caller, true)) << "the grant went with the seat: a new request";
    ASSERT_TRUE(registry_.BeginCallRemote(token));
    EXPECT_EQ(registry_.PresenterId(), CallRegistry::kNoMember);
    // Token and number are both current, so remote control is the reason for the refusal. The host
    // cannot present either while it lasts.
    EXPECT_FALSE(registry_.SetDirectCallShareAllowed(token, caller, true, 3)) << "not with remote control";
    EXPECT_FALSE(registry_.SetDirectCallHostPresenting(token, true));
    a_.Drain(registry_, caller);
    const Bytes roster = a_.LastRoster();
    // The value below is read from bytes 8 to 11, so the roster must hold at least 12.
    ASSERT_GE(roster.size(), 12u);
    EXPECT_EQ(LoadLittleEndian<std::uint32_t>(roster.data() + 8), 0x0006FFFFu) << "a direct call with remote control";
}

}  // namespace
}  // namespace vorlyn::hostcall::regtest
