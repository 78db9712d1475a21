/*
 * Tests the single registry of the host's calls: the slot of the one direct call, remote control
 * within that call, hosting a meeting, and the rights and bans of members. A direct call is first
 * reserved, which yields a token, then begun and finally released, and each later step has to
 * present that token. Ending a call or hosting also reaches connection hooks, which some tests
 * replace with lambdas that note what happened. As the registry is one shared instance, its state
 * is reset around each test.
 */
#include "calls/registry/call_registry.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calls/registry/call_connection_hooks.h"
#include "calls/registry/meeting_bridge.h"
#include "calls/state/call_state.h"
#include "tests/calls/registry/registry_fixture.h"
#include "tests/support/log_capture.h"

namespace vorlyn::hostcall {
namespace {

class CallRegistryTest : public testing::Test {
protected:
    // Reset on both sides: a test must not start with what an earlier one left, nor leave anything
    // to suites outside this fixture.
    void SetUp() override { calls_.ResetForTesting(); }
    void TearDown() override { calls_.ResetForTesting(); }

    CallRegistry& calls_ = CallRegistry::Instance();
};

TEST_F(CallRegistryTest, OneDirectCallSlotAtATime) {
    const std::uint64_t first = calls_.ReserveDirectCall();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(calls_.ReserveDirectCall(), 0u) << "the slot is taken";
    calls_.ReleaseDirectCall(first + 1);  // someone else's token changes nothing
    EXPECT_EQ(calls_.ReserveDirectCall(), 0u);
    calls_.ReleaseDirectCall(first);
    const std::uint64_t second = calls_.ReserveDirectCall();
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first) << "every reservation gets a new token";
}

TEST_F(CallRegistryTest, NoReservationWhileBusyElsewhere) {
    calls_.SetOutgoingCallBusy(true);
    EXPECT_EQ(calls_.ReserveDirectCall(), 0u);
    // One reason for being busy is taken away before the next is set, so the second refusal is due
    // to hosting alone.
    calls_.SetOutgoingCallBusy(false);
    calls_.SetHostMeetingActive(true);
    EXPECT_TRUE(calls_.HostMeetingActive());
    EXPECT_EQ(calls_.ReserveDirectCall(), 0u);
}

TEST_F(CallRegistryTest, AReservedCallStartsAndEndsWithItsRelease) {
    const std::uint64_t token = calls_.ReserveDirectCall();
    EXPECT_FALSE(calls_.BeginDirectCall(token + 1, false));
    // Only a running call is reported: the slot is reserved here and the token still reads 0.
    EXPECT_EQ(calls_.CurrentDirectCallToken(), 0u);
    ASSERT_TRUE(calls_.BeginDirectCall(token, true));
    EXPECT_EQ(calls_.CurrentDirectCallToken(), token);
    EXPECT_EQ(calls_.ReserveDirectCall(), 0u) << "busy while the call runs";
    calls_.ReleaseDirectCall(token);
    EXPECT_EQ(calls_.CurrentDirectCallToken(), 0u);
    EXPECT_NE(calls_.ReserveDirectCall(), 0u);
}

TEST_F(CallRegistryTest, ACallThatCannotStartGivesItsSlotBack) {
    // The bridge can refuse the start. BeginDirectCall then fails and frees the reservation
    // itself, with no ReleaseDirectCall from the caller.
    meetingbridge::Install({.prepareIncomingDirectCall = [](std::uint64_t, bool) { return false; }});
    const std::uint64_t token = calls_.ReserveDirectCall();
    EXPECT_FALSE(calls_.BeginDirectCall(token, false));
    meetingbridge::Install({});
    EXPECT_NE(calls_.ReserveDirectCall(), 0u);
}

TEST_F(CallRegistryTest, RemoteControlAttachesOnceToTheRunningCall) {
    const std::uint64_t token = calls_.ReserveDirectCall();
    EXPECT_FALSE(calls_.BeginCallRemote(token)) << "reserved, not running";
    ASSERT_TRUE(calls_.BeginDirectCall(token, false));
    EXPECT_FALSE(calls_.BeginCallRemote(token + 1));
    EXPECT_TRUE(calls_.BeginCallRemote(token));
    EXPECT_TRUE(calls_.CallRemoteActive());
    EXPECT_FALSE(calls_.BeginCallRemote(token)) << "one remote control per call";
    calls_.EndCallRemote(token + 1);
    EXPECT_TRUE(calls_.CallRemoteActive()) << "someone else's token changes nothing";
    calls_.EndCallRemote(token);
    EXPECT_FALSE(calls_.CallRemoteActive());
    EXPECT_TRUE(calls_.BeginCallRemote(token)) << "attachable again once detached";
    // Releasing the call detaches remote control too; no EndCallRemote is needed first.
    calls_.ReleaseDirectCall(token);
    EXPECT_FALSE(calls_.CallRemoteActive()) << "the call has ended";
}

// What the registry asked of the host's call connections, through the installed hooks.
struct HookCalls {
    std::vector<std::uint64_t> revoked;
    std::vector<std::uint64_t> ended;
};
// At namespace scope because the hook lambdas capture nothing. It outlives a test, so whoever uses
// it clears it first.
HookCalls g_hookCalls;

class CallRegistryHooksTest : public CallRegistryTest {
protected:
    // The registry is reset before the hooks go in, and TearDown takes them out before resetting
    // it, so neither reset can add entries to the record.
    void SetUp() override {
        CallRegistryTest::SetUp();
        g_hookCalls = {};
        InstallCallConnectionHooks({
            .revokeCallRemotes = [](std::uint64_t token) { g_hookCalls.revoked.push_back(token); },
            .endCallRemotes = [](std::uint64_t token) { g_hookCalls.ended.push_back(token); },
        });
    }
    void TearDown() override {
        InstallCallConnectionHooks({});
        CallRegistryTest::TearDown();
    }

    std::uint64_t RunningCall() {
        const std::uint64_t token = calls_.ReserveDirectCall();
        // EXPECT and not ASSERT, as a fatal assertion needs a function that returns void.
        EXPECT_TRUE(calls_.BeginDirectCall(token, false));
        return token;
    }
};

TEST_F(CallRegistryHooksTest, EndingHostingFreesTheSlotAndRevokesItsCallRemotes) {
    const std::uint64_t token = RunningCall();
    ASSERT_TRUE(calls_.BeginCallRemote(token));
    calls_.SetHostMeetingActive(false);  // hosting was off already: the end step runs all the same
    // Ending hosting goes through the revoke hook, while releasing a call goes through the end
    // hook; here the token must reach the first alone.
    EXPECT_EQ(g_hookCalls.revoked, std::vector<std::uint64_t>{token});
    EXPECT_TRUE(g_hookCalls.ended.empty());
    EXPECT_EQ(calls_.CurrentDirectCallToken(), 0u);
    EXPECT_FALSE(calls_.CallRemoteActive());
    EXPECT_NE(calls_.ReserveDirectCall(), 0u) << "the slot is free";
}

// Starting a meeting treats the two stages differently: a running call keeps its slot and is
// revoked when hosting ends, whereas a mere reservation is lost at once. The second half shows
// this by the failed begin and by an end of hosting with nothing to revoke.
TEST_F(CallRegistryHooksTest, StartingAMeetingRevokesNothing) {
    const std::uint64_t running = RunningCall();
    calls_.SetHostMeetingActive(true);
    EXPECT_TRUE(calls_.HostMeetingActive());
    EXPECT_EQ(calls_.CurrentDirectCallToken(), running) << "an answered call keeps its slot";
    EXPECT_TRUE(g_hookCalls.revoked.empty());
    calls_.SetHostMeetingActive(false);
    EXPECT_EQ(g_hookCalls.revoked, std::vector<std::uint64_t>{running});
    g_hookCalls = {};

    const std::uint64_t reserved = calls_.ReserveDirectCall();
    ASSERT_NE(reserved, 0u);
    calls_.SetHostMeetingActive(true);
    EXPECT_FALSE(calls_.BeginDirectCall(reserved, false)) << "a call not yet started gave its slot up";
    calls_.SetHostMeetingActive(false);
    EXPECT_TRUE(g_hookCalls.revoked.empty()) << "no token was held any more";
}

TEST_F(CallRegistryHooksTest, ReleasingARunningCallEndsItsCallRemotes) {
    const std::uint64_t reserved = calls_.ReserveDirectCall();
    calls_.ReleaseDirectCall(reserved);
    EXPECT_TRUE(g_hookCalls.ended.empty()) << "a call that never ran has no call remotes";
    const std::uint64_t running = RunningCall();
    calls_.ReleaseDirectCall(running);
    EXPECT_EQ(g_hookCalls.ended, std::vector<std::uint64_t>{running});
    EXPECT_TRUE(g_hookCalls.revoked.empty());
}

// The hooks run after the registry let go of its lock: a hook may ask the registry again.
TEST_F(CallRegistryTest, HooksMayCallBackIntoTheRegistry) {
    // These hooks record what the registry answers during the hook, not the token they are given.
    // The two zeros expected below show that the call is already gone from the registry when its
    // hook runs.
    InstallCallConnectionHooks({
        .revokeCallRemotes =
            [](std::uint64_t) { g_hookCalls.revoked.push_back(CallRegistry::Instance().CurrentDirectCallToken()); },
        .endCallRemotes =
            [](std::uint64_t) { g_hookCalls.ended.push_back(CallRegistry::Instance().CurrentDirectCallToken()); },
    });
    g_hookCalls = {};
    std::uint64_t token = calls_.ReserveDirectCall();
    ASSERT_TRUE(calls_.BeginDirectCall(token, false));
    calls_.ReleaseDirectCall(token);
    token = calls_.ReserveDirectCall();
    ASSERT_TRUE(calls_.BeginDirectCall(token, false));
    calls_.SetHostMeetingActive(false);
    InstallCallConnectionHooks({});
    EXPECT_EQ(g_hookCalls.ended, std::vector<std::uint64_t>{0});
    EXPECT_EQ(g_hookCalls.revoked, std::vector<std::uint64_t>{0});
}

TEST_F(CallRegistryTest, WithoutHooksNoPeerIsTheCallsParty) {
    const std::uint64_t token = calls_.ReserveDirectCall();
    ASSERT_TRUE(calls_.BeginDirectCall(token, false));
    // The call is running and the token is right, so the false answer comes from there being no
    // hook to ask.
    EXPECT_FALSE(CallRemotePeerThroughHook(token, "peer-a"));
}

TEST_F(CallRegistryTest, ControlRecordsReachOnlyKnownMembers) {
    regtest::Recorder ann;
    const std::uint16_t first = calls_.Join("Ann", ann.Send(), true);
    // Bob's connection refuses each record. Together with the result further down it shows that
    // SendControlTo reports acceptance into the queue and not delivery.
    const std::uint16_t second = calls_.Join("Bob", [](const std::uint8_t*, std::size_t) { return false; }, true);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_NE(first, second);
    const std::uint8_t record[] = {'a', 'b'};
    EXPECT_TRUE(calls_.SendControlTo(first, record, sizeof(record)));
    EXPECT_TRUE(calls_.SendControlTo(second, record, sizeof(record))) << "queued, whatever the connection does";
    // Refused in turn: the host's own id, an empty record, a null pointer with a length, and an id
    // that nobody has.
    EXPECT_FALSE(calls_.SendControlTo(CallRegistry::kHostMember, record, sizeof(record)));
    EXPECT_FALSE(calls_.SendControlTo(first, record, 0));
    EXPECT_FALSE(calls_.SendControlTo(first, nullptr, 2));
    EXPECT_FALSE(calls_.SendControlTo(second + 1, record, sizeof(record)));
    // The record need not have gone out when SendControlTo returns, so the test waits; the last
    // record is compared because joining may have sent others before it.
    EXPECT_TRUE(ann.WaitFor([](const std::vector<regtest::Bytes>& records) {
        return !records.empty() && records.back() == regtest::Bytes{'a', 'b'};
    }));
    calls_.Leave(first);
    EXPECT_FALSE(calls_.SendControlTo(first, record, sizeof(record)));
}

TEST_F(CallRegistryTest, NoSixteenthMember) {
    test::LogCapture log;
    calls_.SetHostMeetingActive(true);
    // The group flag alternates, so the limit is reached by both groups together. The count
    // checked next is one higher than the members joined, since the host counts as well.
    for (std::size_t i = 0; i < CallRegistry::kMaxMembers; ++i) ASSERT_NE(calls_.Join("m", nullptr, i % 2 == 0), 0);
    EXPECT_EQ(calls_.ParticipantCount(), 16u);
    EXPECT_EQ(calls_.Join("one too many", nullptr, true), 0);
    EXPECT_EQ(calls_.Join("one too many", nullptr, false), 0) << "both groups count";
    EXPECT_TRUE(log.Contains("[CALL] Party is full (16); refusing another participant."));
}

TEST_F(CallRegistryTest, ChatRulesForTheWholeMeetingResetExceptions) {
    const std::uint16_t member = calls_.Join("Ann", nullptr, true);
    EXPECT_TRUE(calls_.ChatAllowed(member));
    EXPECT_FALSE(calls_.ChatAllowed(member + 1)) << "unknown member";
    calls_.SetChatHostOnly(true);
    EXPECT_FALSE(calls_.ChatAllowed(member));
    EXPECT_TRUE(calls_.ChatAllowed(CallRegistry::kHostMember));
    EXPECT_FALSE(calls_.ChatAllowed(calls_.Join("Bob", nullptr, true))) << "a newcomer follows the rule";
    calls_.SetChatAllowed(member, true);
    EXPECT_TRUE(calls_.ChatAllowed(member)) << "an exception for one member";
    // Setting the rule anew is what clears exceptions, so it is switched off and on to return to
    // the same rule without them.
    calls_.SetChatHostOnly(false);
    calls_.SetChatHostOnly(true);
    EXPECT_FALSE(calls_.ChatAllowed(member)) << "a new rule drops the exception";
    EXPECT_TRUE(HostCallState().ChatHostOnly());
    EXPECT_FALSE(HostCallState().Participants().at(1).chatAllowed) << "the host's own view follows";
}

TEST_F(CallRegistryTest, SharingIsAllowedPerMember) {
    const std::uint16_t member = calls_.Join("Ann", nullptr, true);
    // Sharing starts out forbidden, unlike chat, which is open to a new member until the rule says
    // otherwise.
    EXPECT_EQ(calls_.TakeModeration(member).shareAllowed, 0);
    calls_.SetShareAllowed(member, true);
    EXPECT_EQ(calls_.TakeModeration(member).shareAllowed, 1);
    calls_.SetShareAllowed(member, false);
    EXPECT_EQ(calls_.TakeModeration(member).shareAllowed, 0);
}

TEST_F(CallRegistryTest, BansLastUntilHostingChanges) {
    calls_.SetHostMeetingActive(true);
    calls_.BanFingerprint("peer-a");
    // An empty fingerprint must not be kept as a ban, or it would match a peer that comes without
    // one.
    calls_.BanFingerprint("");
    EXPECT_TRUE(calls_.IsBannedFromMeeting("peer-a"));
    EXPECT_FALSE(calls_.IsBannedFromMeeting(""));
    // Setting the same value again is no change and keeps the bans; going off and on starts a new
    // meeting and drops them.
    calls_.SetHostMeetingActive(true);
    EXPECT_TRUE(calls_.IsBannedFromMeeting("peer-a")) << "still the same meeting";
    calls_.SetHostMeetingActive(false);
    calls_.SetHostMeetingActive(true);
    EXPECT_FALSE(calls_.IsBannedFromMeeting("peer-a")) << "a new meeting starts without bans";
}

TEST_F(CallRegistryTest, BansApplyToTheRunningMeeting) {
    EXPECT_FALSE(calls_.IsBannedFromMeeting("peer-a"));
    calls_.BanFingerprint("peer-a");
    EXPECT_FALSE(calls_.IsBannedFromMeeting("peer-a")) << "no meeting is hosted";
    calls_.SetHostMeetingActive(true);
    // Banned a second time because the first call came with no meeting hosted. What the test fixes
    // is that this later ban counts, and not for another peer.
    calls_.BanFingerprint("peer-a");
    EXPECT_TRUE(calls_.IsBannedFromMeeting("peer-a"));
    EXPECT_FALSE(calls_.IsBannedFromMeeting("peer-b"));
}

}  // namespace
}  // namespace vorlyn::hostcall
