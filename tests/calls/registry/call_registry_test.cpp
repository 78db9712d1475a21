#include "calls/registry/call_registry.h"

#include <gtest/gtest.h>

#include "calls/registry/call_remote_peer.h"

namespace vorlyn::hostcall {
namespace {

class CallRegistryTest : public testing::Test {
protected:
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
    calls_.SetOutgoingCallBusy(false);
    calls_.StartMeetingForTesting({});
    EXPECT_TRUE(calls_.HostMeetingActive());
    EXPECT_EQ(calls_.ReserveDirectCall(), 0u);
}

TEST_F(CallRegistryTest, AReservedCallStartsAndEndsWithItsRelease) {
    const std::uint64_t token = calls_.ReserveDirectCall();
    EXPECT_FALSE(calls_.BeginDirectCall(token + 1, false));
    EXPECT_EQ(calls_.CurrentDirectCallToken(), 0u);
    ASSERT_TRUE(calls_.BeginDirectCall(token, true));
    EXPECT_EQ(calls_.CurrentDirectCallToken(), token);
    EXPECT_EQ(calls_.ReserveDirectCall(), 0u) << "busy while the call runs";
    calls_.ReleaseDirectCall(token);
    EXPECT_EQ(calls_.CurrentDirectCallToken(), 0u);
    EXPECT_NE(calls_.ReserveDirectCall(), 0u);
}

TEST_F(CallRegistryTest, ACallThatCannotStartGivesItsSlotBack) {
    calls_.SetCallStartFailsForTesting(true);
    const std::uint64_t token = calls_.ReserveDirectCall();
    EXPECT_FALSE(calls_.BeginDirectCall(token, false));
    EXPECT_NE(calls_.ReserveDirectCall(), 0u);
}

TEST_F(CallRegistryTest, RemoteAccessOnlyForThePeerOfTheRunningCall) {
    const std::uint64_t token = calls_.ReserveDirectCall();
    EXPECT_FALSE(calls_.BeginCallRemote(token)) << "reserved, not running";
    ASSERT_TRUE(calls_.BeginDirectCall(token, false));
    calls_.AttachDirectCallPeerForTesting(token, "peer-a");
    EXPECT_TRUE(IsCallRemotePeer(token, "peer-a"));
    EXPECT_FALSE(IsCallRemotePeer(token, "peer-b"));
    EXPECT_FALSE(IsCallRemotePeer(token + 1, "peer-a"));
    EXPECT_FALSE(IsCallRemotePeer(token, ""));
    EXPECT_TRUE(calls_.BeginCallRemote(token));
    EXPECT_FALSE(calls_.BeginCallRemote(token + 1));
    calls_.ReleaseDirectCall(token);
    EXPECT_FALSE(IsCallRemotePeer(token, "peer-a")) << "the call has ended";
}

TEST_F(CallRegistryTest, BansApplyToTheRunningMeeting) {
    EXPECT_FALSE(calls_.IsBannedFromMeeting("peer-a"));
    calls_.StartMeetingForTesting({"peer-a"});
    EXPECT_TRUE(calls_.IsBannedFromMeeting("peer-a"));
    EXPECT_FALSE(calls_.IsBannedFromMeeting("peer-b"));
}

}  // namespace
}  // namespace vorlyn::hostcall
