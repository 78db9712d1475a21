/*
 * Checks the lists that the host keeps for the whole process: connected sockets, local and remote
 * viewer counts, log pairs, notice channels and meeting seats. Sockets serve here only as numbers
 * to look entries up by, so numbers that belong to no open socket are enough. The lists outlive a
 * test, so each test leaves its entries removed, by a scope's end, by matching calls or in
 * TearDown.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/registry/call_registry.h"
#include "foundation/process/host_globals.h"
#include "host/session/registry/host_connections.h"
#include "host/session/registry/meeting_connections.h"
#include "host/session/registry/notice_channels.h"
#include "host/session/registry/session_log_pairs.h"

namespace vorlyn {
namespace {

// Socket numbers that no test opens.
constexpr int kFirst = 1 << 20;
constexpr int kSecond = kFirst + 1;

TEST(HostConnections, CountsEachSocketOnceUntilItsScopeEnds) {
    // The counts below are absolute, so an entry left by another test would spoil them. Stop here
    // in that case.
    ASSERT_EQ(ActiveHostConnectionCount(), 0u);
    {
        const HostConnScope first(kFirst);
        AddHostConnection(kFirst);
        // Adding the same socket again changes nothing, so the end of one scope is enough to bring
        // the count back to 0.
        AddHostConnection(kFirst);
        EXPECT_EQ(ActiveHostConnectionCount(), 1u) << "listed once";
        {
            const HostConnScope second(kSecond);
            AddHostConnection(kSecond);
            EXPECT_EQ(ActiveHostConnectionCount(), 2u);
            EXPECT_EQ(HostConnectionSockets(), (std::vector<int>{kFirst, kSecond}));
        }
        EXPECT_EQ(ActiveHostConnectionCount(), 1u);
    }
    EXPECT_EQ(ActiveHostConnectionCount(), 0u);
}

TEST(ViewerPaths, LanOnlyWhileEveryViewerIsLocal) {
    struct Step {
        // True counts a viewer on this path, false takes one off again.
        bool count;
        ViewerPath path;
        bool lanOnly;
    };
    // Local and remote counts after each step are 1/0, 1/1, 2/1, 2/0, 1/0 and 0/0. One remote
    // viewer is enough to clear the flag, its leaving sets it again, and with no viewer at all the
    // flag is false.
    const Step steps[] = {
        {true, ViewerPath::kLan, true},  {true, ViewerPath::kWan, false}, {true, ViewerPath::kLan, false},
        {false, ViewerPath::kWan, true}, {false, ViewerPath::kLan, true}, {false, ViewerPath::kLan, false},
    };
    for (const Step& step : steps) {
        step.count ? CountViewerPath(step.path) : UncountViewerPath(step.path);
        EXPECT_EQ(g_lanOnlyStream.load(), step.lanOnly)
            << "LAN " << g_lanViewerCount.load() << ", WAN " << g_wanViewerCount.load();
    }
    EXPECT_EQ(g_lanViewerCount.load(), 0);
    EXPECT_EQ(g_wanViewerCount.load(), 0);
}

TEST(SessionLogPairs, TheLatestPairIsTakenOnce) {
    EXPECT_FALSE(TakeSessionLogPair(kFirst).has_value());
    NoteSessionLogPair(kFirst, {"00000000000000aa", "123456789"});
    // Replaces the whole pair for this socket. The empty viewer id stays empty and is not filled
    // from the earlier note.
    NoteSessionLogPair(kFirst, {"00000000000000bb", ""});
    NoteSessionLogPair(kSecond, {"00000000000000cc", "987654321"});
    const std::optional<SessionLogPair> first = TakeSessionLogPair(kFirst);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->sessionId, "00000000000000bb");
    EXPECT_EQ(first->viewerId, "");
    EXPECT_FALSE(TakeSessionLogPair(kFirst).has_value());
    // Taking the pair of one socket has left the other socket's pair in place.
    EXPECT_EQ(TakeSessionLogPair(kSecond)->viewerId, "987654321");
}

TEST(NoticeChannels, UnregisteringClosesOnceAndIsHarmlessAgain) {
    // Counts the calls that get through to the send function. It must stay at 1, since a closed
    // channel returns false without calling it.
    int sends = 0;
    const auto channel = std::make_shared<NoticeChannel>(kFirst, [&](const std::uint8_t*, std::size_t) {
        ++sends;
        return true;
    });
    RegisterNoticeChannel(channel);
    const std::uint8_t byte = 0;
    EXPECT_TRUE(channel->Send(&byte, 1));
    EXPECT_EQ(NoticeChannels().size(), 1u);

    UnregisterNoticeChannel(channel);
    // A channel that is already gone and a null one are both accepted, so teardown code may
    // unregister without checking first.
    UnregisterNoticeChannel(channel);
    UnregisterNoticeChannel(nullptr);
    EXPECT_TRUE(NoticeChannels().empty());
    EXPECT_FALSE(channel->Send(&byte, 1)) << "closed";
    EXPECT_EQ(sends, 1);
}

class MeetingConnectionsTest : public testing::Test {
protected:
    void SetUp() override { calls_.ResetForTesting(); }
    void TearDown() override {
        // Forgets both sockets whichever of them the test has tracked; an untracked one is simply
        // passed over.
        ForgetMeetingConnection(kFirst);
        ForgetMeetingConnection(kSecond);
        calls_.ResetForTesting();
    }

    hostcall::CallRegistry& calls_ = hostcall::CallRegistry::Instance();
};

TEST_F(MeetingConnectionsTest, AHostedMeetingIsRequiredOnlyWhenAsked) {
    // The last argument asks for a hosted meeting. None is running after the reset, so this is
    // refused and leaves no entry, while the same socket and key get in with false.
    EXPECT_FALSE(TrackMeetingConnection(kFirst, "key-1", true));
    EXPECT_TRUE(CopyMeetingConnections().sockets.empty());
    EXPECT_TRUE(TrackMeetingConnection(kFirst, "key-1", false)) << "a session declaring itself a meeting";
    EXPECT_EQ(CopyMeetingConnections().sockets, std::vector<int>{kFirst});
}

TEST_F(MeetingConnectionsTest, BannedKeysStayOut) {
    calls_.SetHostMeetingActive(true);
    calls_.BanFingerprint("banned");
    EXPECT_FALSE(TrackMeetingConnection(kFirst, "banned", true));
    // The ban is also checked when no hosted meeting is asked for.
    EXPECT_FALSE(TrackMeetingConnection(kFirst, "banned", false));
    EXPECT_TRUE(TrackMeetingConnection(kSecond, "", true)) << "no key, nothing to ban";
    EXPECT_EQ(CopyMeetingConnections().sockets, std::vector<int>{kSecond});
}

TEST_F(MeetingConnectionsTest, ASocketKeepsOneSeat) {
    calls_.SetHostMeetingActive(true);
    ASSERT_TRUE(TrackMeetingConnection(kFirst, "key-1", true));
    NoteMeetingParticipant(kFirst, 7);
    NoteMeetingParticipant(kSecond, 8);  // not tracked: nothing
    ASSERT_TRUE(TrackMeetingConnection(kFirst, "", true));
    EXPECT_EQ(FindMeetingSeat(7)->peerKey, "key-1") << "an empty key keeps the known one";
    // Tracking a socket again updates its key in place: the seat keeps participant 7 and goes from
    // "key-1" to "key-2".
    ASSERT_TRUE(TrackMeetingConnection(kFirst, "key-2", true));
    const std::optional<MeetingSeat> seat = FindMeetingSeat(7);
    ASSERT_TRUE(seat.has_value());
    EXPECT_EQ(seat->socket, kFirst);
    EXPECT_EQ(seat->peerKey, "key-2");
    EXPECT_FALSE(FindMeetingSeat(8).has_value());
    EXPECT_FALSE(FindMeetingSeat(0).has_value());
    const MeetingConnectionsCopy copy = CopyMeetingConnections();
    EXPECT_EQ(copy.sockets, std::vector<int>{kFirst}) << "listed once";
    // Participant 8 is absent because it was noted for a socket that was not tracked at the time.
    EXPECT_EQ(copy.participants, std::vector<std::uint16_t>{7});

    // Removes the socket together with its participant number, so a later connection with the same
    // number does not inherit the seat.
    ForgetMeetingConnection(kFirst);
    EXPECT_FALSE(FindMeetingSeat(7).has_value());
    EXPECT_TRUE(CopyMeetingConnections().sockets.empty());
}

}  // namespace
}  // namespace vorlyn
