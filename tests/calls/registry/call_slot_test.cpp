// The direct-call slot and membership of the host's call registry.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "calls/registry/media_gate.h"
#include "tests/calls/registry/registry_fixture.h"

namespace vorlyn::hostcall::regtest {
namespace {

using call::ConversationKind;

class CallSlotTest : public RegistryTest {};

// `setup` is given a freshly reset registry and makes it busy in one way; `name` labels the case
// that failed.
struct ReserveCase {
    std::string name;
    std::function<void(CallRegistry&)> setup;
};

TEST_F(CallSlotTest, ReservationIsRefusedWhileBusy) {
    const std::vector<ReserveCase> cases = {
        {"a meeting is hosted", [](CallRegistry& r) { r.SetHostMeetingActive(true); }},
        {"an outgoing call is placed", [](CallRegistry& r) { r.SetOutgoingCallBusy(true); }},
        {"a camera call runs", [](CallRegistry&) { media::MediaGate::Instance().cameraCallActive = true; }},
        {"a remote-session member is present", [](CallRegistry& r) { r.Join("rita", nullptr, false); }},
        {"the slot is reserved already", [](CallRegistry& r) { EXPECT_NE(r.ReserveDirectCall(), 0u); }},
    };
    for (const ReserveCase& c : cases) {
        registry_.ResetForTesting();
        c.setup(registry_);
        EXPECT_EQ(registry_.ReserveDirectCall(), 0u) << c.name;
        // This flag is held by the MediaGate and not by the registry, so the loop clears it by
        // hand. Left set, it could have the later cases refused for the wrong reason.
        media::MediaGate::Instance().cameraCallActive = false;
    }
    // Guards against a registry that refuses every reservation, which would pass the whole loop
    // above.
    registry_.ResetForTesting();
    EXPECT_NE(registry_.ReserveDirectCall(), 0u) << "idle again";
}

TEST_F(CallSlotTest, WithoutABridgeAnAnsweredCallRunsWithTheHostNameAndDevicesOff) {
    registry_.SetHostName("Anna's Mac");
    const std::uint64_t token = registry_.ReserveDirectCall();
    EXPECT_EQ(registry_.CurrentDirectCallToken(), 0u) << "reserved, not answered";
    // With no bridge installed nobody configures the call, yet answering must succeed. The name
    // then comes from SetHostName, and the camera stays off even though the call is answered as a
    // video call.
    ASSERT_TRUE(registry_.BeginDirectCall(token, true));
    EXPECT_EQ(registry_.CurrentDirectCallToken(), token);
    EXPECT_EQ(registry_.Kind(), ConversationKind::DirectCall);
    EXPECT_TRUE(registry_.HostMeetingActive());
    EXPECT_EQ(HostCallState().Kind(), ConversationKind::DirectCall);
    const auto parties = HostCallState().Participants();
    ASSERT_EQ(parties.size(), 1u);
    EXPECT_EQ(parties[0].name, L"Anna's Mac");
    EXPECT_FALSE(parties[0].mic);
    EXPECT_FALSE(parties[0].camera);
    EXPECT_FALSE(registry_.BeginDirectCall(token, true)) << "answered once";
}

TEST_F(CallSlotTest, TheBridgeConfiguresTheRingingCall) {
    std::vector<std::string> seen;
    // Declared ahead of the callback, which captures it by reference. The callback runs inside
    // BeginDirectCall, and by then the reserved token has been stored here.
    std::uint64_t reserved = 0;
    meetingbridge::Install({.prepareIncomingDirectCall =
                                [&](std::uint64_t token, bool video) {
                                    seen.push_back(video ? "video" : "voice");
                                    EXPECT_EQ(token, reserved);
                                    // A token that is not the ringing call's is refused, and the
                                    // right one still works afterwards.
                                    EXPECT_FALSE(registry_.ConfigureDirectCall(token + 1, "Mac", true, true));
                                    // While it rings, starting a meeting keeps the reservation.
                                    registry_.SetHostMeetingActive(true);
                                    // The result is handed on as the bridge's answer, and true
                                    // lets BeginDirectCall succeed. The last two flags are
                                    // microphone on and camera off; the microphone is read back
                                    // from the model below.
                                    return registry_.ConfigureDirectCall(token, "Mac", true, false);
                                },
                            .cancelIncomingDirectCall = [&](std::uint64_t) { seen.push_back("cancel"); }});
    reserved = registry_.ReserveDirectCall();
    ASSERT_TRUE(registry_.BeginDirectCall(reserved, false));
    EXPECT_EQ(seen, (std::vector<std::string>{"voice"}));
    EXPECT_EQ(registry_.CurrentDirectCallToken(), reserved);
    EXPECT_TRUE(HostCallState().Participants().at(0).mic);

    // Nobody has joined, so giving back the token ends the call altogether: the bridge is told to
    // cancel, remote control for the token is ended, hosting stops and the kind falls back to
    // Meeting.
    registry_.ReleaseDirectCall(reserved);
    EXPECT_EQ(seen, (std::vector<std::string>{"voice", "cancel"}));
    EXPECT_EQ(g_local.ended, (std::vector<std::uint64_t>{reserved}));
    EXPECT_FALSE(registry_.HostMeetingActive());
    EXPECT_EQ(registry_.Kind(), ConversationKind::Meeting);
}

TEST_F(CallSlotTest, ABridgeThatRefusesGivesTheSlotBack) {
    int cancelled = 0;
    meetingbridge::Install({.prepareIncomingDirectCall = [](std::uint64_t, bool) { return false; },
                            .cancelIncomingDirectCall = [&](std::uint64_t) { ++cancelled; }});
    const std::uint64_t token = registry_.ReserveDirectCall();
    // A refusal by the bridge makes the answer itself fail. The cancel callback still runs,
    // exactly once, and the slot can be reserved again straight away.
    EXPECT_FALSE(registry_.BeginDirectCall(token, true));
    EXPECT_EQ(cancelled, 1) << "a ringing call ends for good";
    EXPECT_FALSE(registry_.HostMeetingActive());
    EXPECT_NE(registry_.ReserveDirectCall(), 0u);
}

TEST_F(CallSlotTest, StartingAMeetingDropsAMereReservation) {
    const std::uint64_t token = registry_.ReserveDirectCall();
    // The call is reserved but not ringing, so the meeting takes the slot and the old token can no
    // longer be answered. When the same call comes from inside the bridge's prepare callback, the
    // reservation survives.
    registry_.SetHostMeetingActive(true);
    EXPECT_FALSE(registry_.BeginDirectCall(token, false));
    registry_.SetHostMeetingActive(false);
    EXPECT_TRUE(g_local.revoked.empty()) << "no token was held when hosting stopped";
}

TEST_F(CallSlotTest, StoppingHostingEndsTheCallAndRevokesItsRemoteControl) {
    const std::uint64_t token = AnsweredCall();
    // Stopping hosting reports the token to the revoke hook, whereas releasing a call that nobody
    // joined reports it to the end hook.
    registry_.SetHostMeetingActive(false);
    EXPECT_EQ(g_local.revoked, (std::vector<std::uint64_t>{token}));
    EXPECT_EQ(registry_.CurrentDirectCallToken(), 0u);
    EXPECT_EQ(registry_.Kind(), ConversationKind::Meeting);
    EXPECT_NE(registry_.ReserveDirectCall(), 0u);
}

TEST_F(CallSlotTest, ReleasingWhileTheCallerIsStillThereKeepsTheCallRunning) {
    const std::uint64_t token = AnsweredCall();
    const std::uint16_t caller = JoinRecorded(a_, "caller");
    ASSERT_NE(caller, 0);
    // The joined caller makes the difference here: release clears the token alone, while hosting
    // and the kind stay and the end hook is not called.
    registry_.ReleaseDirectCall(token);
    EXPECT_TRUE(registry_.HostMeetingActive());
    EXPECT_EQ(registry_.Kind(), ConversationKind::DirectCall);
    EXPECT_EQ(registry_.CurrentDirectCallToken(), 0u) << "the token is given back";
    EXPECT_TRUE(g_local.ended.empty());
}

TEST_F(CallSlotTest, AConversationPartyWaitsUntilTheCallIsAnswered) {
    const std::uint64_t token = registry_.ReserveDirectCall();
    // Join answers 0 for a refusal, which is why 0 can never be a member id.
    EXPECT_EQ(registry_.Join("early", nullptr, true), 0);
    EXPECT_NE(registry_.Join("remote", nullptr, false), 0) << "the remote-session group is not held back";
    registry_.ReleaseDirectCall(token);
}

TEST_F(CallSlotTest, AThirdPartyTurnsTheCallIntoAMeetingAfterEndingRemoteControl) {
    const std::uint64_t token = AnsweredCall();
    ASSERT_NE(JoinRecorded(a_, "caller"), 0);
    ASSERT_TRUE(registry_.BeginCallRemote(token));

    // Records how many ends had been reported each time the hook was asked. This proves the order
    // of the two steps, not just that both happened.
    std::vector<std::size_t> endedWhenAsked;
    bool admit = false;
    registry_.SetPreJoinAdmissionHook([&] {
        endedWhenAsked.push_back(g_local.ended.size());
        return admit;
    });
    EXPECT_EQ(JoinRecorded(b_, "declined"), 0);
    EXPECT_EQ(registry_.Kind(), ConversationKind::DirectCall);
    EXPECT_EQ(registry_.CurrentDirectCallToken(), token) << "a declined party leaves the call as it was";

    // The hook reads `admit` by reference, so the next attempt is let in without installing
    // another hook.
    admit = true;
    const std::uint16_t third = JoinRecorded(b_, "third");
    ASSERT_NE(third, 0);
    // The first attempt ends remote control, asks and is declined. The token survives that, so the
    // second attempt ends remote control again before asking, which gives the counts 1 and 2 and
    // the same token twice in `ended`.
    EXPECT_EQ(endedWhenAsked, (std::vector<std::size_t>{1, 2})) << "remote control ends before the hook is asked";
    EXPECT_EQ(g_local.ended, (std::vector<std::uint64_t>{token, token}));
    EXPECT_EQ(registry_.Kind(), ConversationKind::Meeting);
    EXPECT_FALSE(registry_.CallRemoteActive());
    EXPECT_EQ(registry_.CurrentDirectCallToken(), 0u);
    EXPECT_EQ(HostCallState().Kind(), ConversationKind::Meeting);
}

TEST_F(CallSlotTest, MemberIdsCountUpAndSkipReservedAndHeldIdsAfterWrapping) {
    const std::uint16_t kept = registry_.Join("kept", nullptr, true);
    EXPECT_EQ(kept, 1);
    std::uint16_t last = kept;
    // Starting after id 1, these 65533 joins hand out 2 to 65534. Each member leaves at once, so 1
    // is the only id still held when the count wraps.
    for (int i = 0; i < 65533; ++i) {
        last = registry_.Join("passing", nullptr, true);
        registry_.Leave(last);
    }
    EXPECT_EQ(last, 65534);
    EXPECT_EQ(registry_.Join("after the wrap", nullptr, true), 2) << "65535 and 0 are never ids; 1 is held";
}

TEST_F(CallSlotTest, ARejoiningMemberCarriesItsPermissionsWhileTheChatRulesStand) {
    registry_.SetHostMeetingActive(true);
    registry_.SetChatHostOnly(true);
    const std::uint16_t first = registry_.Join("guest", nullptr, true);
    registry_.SetChatAllowed(first, true);
    registry_.SetShareAllowed(first, true);
    // Taken before Leave, while the id still belongs to a member. The copy outlives the membership
    // and is passed to the next Join.
    const CallRegistry::Moderation kept = registry_.TakeModeration(first);
    registry_.Leave(first);

    const std::uint16_t again = registry_.Join("guest", nullptr, true, &kept);
    EXPECT_TRUE(registry_.ChatAllowed(again)) << "the exception made for this member stands";
    EXPECT_EQ(registry_.TakeModeration(again).shareAllowed, 1);
    // Reading the permissions does not use them up: this second copy still carries the share right
    // that the third member is expected to have.
    const CallRegistry::Moderation keptAgain = registry_.TakeModeration(again);
    registry_.Leave(again);

    // Two switches end on the same host-only rule, yet the exception is lost. What counts is that
    // the rules were switched after the copy was taken, not which rule holds now.
    registry_.SetChatHostOnly(false);
    registry_.SetChatHostOnly(true);
    const std::uint16_t third = registry_.Join("guest", nullptr, true, &keptAgain);
    EXPECT_FALSE(registry_.ChatAllowed(third)) << "the host switched the chat rules meanwhile";
    EXPECT_EQ(registry_.TakeModeration(third).shareAllowed, 1) << "screen sharing is carried in any case";
}

}  // namespace
}  // namespace vorlyn::hostcall::regtest
