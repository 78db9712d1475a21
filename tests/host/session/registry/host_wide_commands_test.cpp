/*
 * Checks the commands that act on several connections at once: announcing a session's end,
 * dropping viewers, ending a meeting and moderating a participant. A command that drops a told
 * connection sends the notice first and shuts the socket down after a grace, so the tests read the
 * notice, wait for the end of the stream and compare the time with kGrace. The connection, notice
 * and meeting lists decide who is affected, and bystanders are checked to be left alone. Outcomes
 * are also read from the log, which may be written a little later, so LogWatch waits for the
 * lines.
 */
#include "host/session/registry/host_wide_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calls/registry/call_registry.h"
#include "host/session/registry/host_connections.h"
#include "host/session/registry/meeting_connections.h"
#include "host/session/registry/notice_channels.h"
#include "host/session/stream/notice_record.h"
#include "tests/host/session/registry/listed_viewer.h"
#include "tests/net/quiet_log.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using stream::NoticeRecord;
using test::ListedViewer;
using Clock = std::chrono::steady_clock;

// A command shuts a told connection down no sooner than this after it was given.
constexpr auto kGrace = 250ms;

// Reasons the tests expect: 1 for Disconnect, 2 for the host quitting, 3 for a meeting ended, 4
// for a removal and 5 for a removal with ban.
constexpr NoticeRecord SessionEnds(std::uint32_t reason) { return {stream::kNoticeSessionEnds, reason}; }

class HostWideCommandsTest : public testing::Test {
protected:
    // The registry is shared by the whole process. Resetting it on both sides keeps a hosted
    // meeting or a ban from reaching another test.
    void SetUp() override { calls_.ResetForTesting(); }
    void TearDown() override { calls_.ResetForTesting(); }

    // Seats the viewer in the hosted meeting as call participant; returns the participant.
    std::uint16_t Seat(ListedViewer& viewer, const std::string& peerKey) {
        // Tracking comes first, since a participant number noted for an untracked socket is
        // dropped. It passes true, so the caller must have switched the hosted meeting on.
        EXPECT_TRUE(TrackMeetingConnection(viewer.hostFd(), peerKey, true));
        // The member's send function writes to this viewer's own link, so call rosters can arrive
        // there ahead of a notice. ReadNotice skips them.
        const std::uint16_t participant = calls_.Join("guest", viewer.MemberSend(), true);
        EXPECT_NE(participant, 0);
        NoteMeetingParticipant(viewer.hostFd(), participant);
        return participant;
    }

    // The viewer reads the notice, then its socket is shut down, not before the grace has passed.
    static void ExpectNoticeThenShutdown(ListedViewer& viewer, NoticeRecord expected, Clock::time_point given) {
        EXPECT_EQ(viewer.ReadNotice(), expected);
        EXPECT_TRUE(viewer.ReadsEndOfStream()) << "the socket was not shut down";
        // Taken only after the end of the stream was seen, and counted from a time noted before
        // the command, so a slow machine can only lengthen it. There is no upper bound here; the
        // socket's read time-out limits the wait.
        EXPECT_GE(Clock::now() - given, kGrace);
    }

    hostcall::CallRegistry& calls_ = hostcall::CallRegistry::Instance();
};

TEST_F(HostWideCommandsTest, AnnouncementReachesEveryConnectionAndShutsNothingDown) {
    test::LogWatch log;
    ListedViewer first;
    ListedViewer second;
    AnnounceSessionEnding(kSessionEndHostQuitting, false);
    EXPECT_EQ(first.ReadNotice(), SessionEnds(2));
    EXPECT_EQ(second.ReadNotice(), SessionEnds(2));
    EXPECT_TRUE(log.WaitFor("Announced session end (reason 2) to 2 of 2 connection(s)."));
    EXPECT_TRUE(first.StillConnected());
    EXPECT_TRUE(second.StillConnected());
}

TEST_F(HostWideCommandsTest, MeetingOnlyAnnouncementSkipsOtherConnections) {
    calls_.SetHostMeetingActive(true);
    test::LogWatch log;
    ListedViewer guest;
    ListedViewer controller;
    // Only the guest is tracked as a meeting connection. The controller is not even counted, which
    // is why the log says 1 of 1 and not 1 of 2.
    ASSERT_TRUE(TrackMeetingConnection(guest.hostFd(), "guest-key", true));
    AnnounceSessionEnding(kSessionEndMeetingEnded, true);
    EXPECT_EQ(guest.ReadNotice(), SessionEnds(3));
    EXPECT_TRUE(log.WaitFor("Announced session end (reason 3) to 1 of 1 connection(s)."));
    EXPECT_TRUE(controller.NothingArrived());
}

TEST_F(HostWideCommandsTest, ClosedOrFailingChannelsCountAsNotTold) {
    test::LogWatch log;
    ListedViewer told;
    ListedViewer closed;
    closed.notices()->Close();  // as it is between leaving the list and closing, the other way round
    // Listed like a real channel, but its send function reports failure. With the told and the
    // closed viewer that makes three channels, of which one is told: 1 of 3.
    const auto refusing = std::make_shared<NoticeChannel>(-1, [](const std::uint8_t*, std::size_t) { return false; });
    RegisterNoticeChannel(refusing);
    AnnounceSessionEnding(kSessionEndHostQuitting, false);
    // The channel list outlives the test, so this entry is taken out by hand; a ListedViewer does
    // the same for its own in its destructor.
    UnregisterNoticeChannel(refusing);
    EXPECT_EQ(told.ReadNotice(), SessionEnds(2));
    EXPECT_TRUE(log.WaitFor("Announced session end (reason 2) to 1 of 3 connection(s)."));
    EXPECT_TRUE(closed.NothingArrived());
}

TEST_F(HostWideCommandsTest, AnnouncingToNobodyLogsNothing) {
    test::LogWatch log;
    AnnounceSessionEnding(kSessionEndHostQuitting, false);
    // Settled logs a line of its own and waits for it, so the announcement is shown to be absent
    // and not merely late.
    EXPECT_EQ(log.Settled().find("Announced session end"), std::string::npos);
}

TEST_F(HostWideCommandsTest, DisconnectTellsBothViewersThenShutsThemDown) {
    test::LogWatch log;
    ListedViewer first;
    ListedViewer second;
    // Noted before the command, so that the measured time covers the whole grace.
    const auto pressed = Clock::now();
    DropAllViewerConnections();
    for (ListedViewer* viewer : {&first, &second}) {
        ExpectNoticeThenShutdown(*viewer, SessionEnds(1), pressed);
    }
    EXPECT_TRUE(log.WaitFor("Session banner Disconnect - 2 connection(s) dropped."));
    EXPECT_NE(log.Settled().find("Announced session end (reason 1) to 2 of 2 connection(s)."), std::string::npos);
}

TEST_F(HostWideCommandsTest, EndingAMeetingWithoutConnectionsOnlySwitchesHostingOff) {
    calls_.SetHostMeetingActive(true);
    test::LogWatch log;
    ListedViewer controller;
    EndMeetingConnections(kSessionEndMeetingEnded);
    EXPECT_FALSE(calls_.HostMeetingActive());
    EXPECT_EQ(log.Settled().find("Meeting ended by the host"), std::string::npos);
    EXPECT_TRUE(controller.NothingArrived());
    EXPECT_TRUE(controller.StillConnected());
}

TEST_F(HostWideCommandsTest, EndingAMeetingTellsItsParticipantsAndDropsOnlyItsConnections) {
    calls_.SetHostMeetingActive(true);
    test::LogWatch log;
    ListedViewer first;
    ListedViewer second;
    ListedViewer unseated;  // joined the meeting, no call participant yet
    ListedViewer controller;
    Seat(first, "key-1");
    Seat(second, "key-2");
    ASSERT_TRUE(TrackMeetingConnection(unseated.hostFd(), "key-3", true));

    const auto ended = Clock::now();
    EndMeetingConnections(kSessionEndMeetingEnded);
    EXPECT_FALSE(calls_.HostMeetingActive());
    // Two connections have a call participant and are told, while three are tracked and dropped.
    // The unseated one counts only in the second number.
    EXPECT_TRUE(log.WaitFor("Meeting ended by the host - 2 connection(s) told, 3 to drop."));
    for (ListedViewer* viewer : {&first, &second}) {
        ExpectNoticeThenShutdown(*viewer, SessionEnds(3), ended);
    }
    // This also shows that it got no notice: ReadsEndOfStream reads one byte, and a waiting notice
    // would make it return false.
    EXPECT_TRUE(unseated.ReadsEndOfStream());
    EXPECT_TRUE(controller.StillConnected());
}

TEST_F(HostWideCommandsTest, AConnectionThatLeftTheMeetingIsNotDroppedWithIt) {
    calls_.SetHostMeetingActive(true);
    ListedViewer stays;
    ListedViewer left;
    Seat(stays, "key-1");
    ASSERT_TRUE(TrackMeetingConnection(left.hostFd(), "key-2", true));
    ForgetMeetingConnection(left.hostFd());  // its connection ended; the number may serve another one
    const auto ended = Clock::now();
    EndMeetingConnections(kSessionEndMeetingEnded);
    ExpectNoticeThenShutdown(stays, SessionEnds(3), ended);
    // Checked after the other connection was seen to be shut down, so the drop has already run and
    // this one was passed over.
    EXPECT_TRUE(left.StillConnected());
}

// One removal and what it must leave behind. The texts in line and warning are fragments that the
// test completes with the participant's number; a null warning means that none is looked for.
struct RemovalCase {
    const char* name;
    MeetingModeration action;
    const char* peerKey;
    std::uint32_t reason;
    const char* line;
    // Whether "key-1" is banned afterwards, not whether a ban was asked for. The case without a
    // key asks for one and still expects false.
    bool banned;
    const char* warning;
};

const RemovalCase kRemovals[] = {
    {"remove", MeetingModeration::kRemove, "key-1", 4, "removed participant", false, nullptr},
    {"remove and ban", MeetingModeration::kRemoveAndBan, "key-1", 5, "removed and banned participant", true, nullptr},
    {"ban without a key", MeetingModeration::kRemoveAndBan, "", 5, "removed and banned participant", false,
     "has no device fingerprint - removed, but the ban cannot stop them rejoining."},
};

TEST_F(HostWideCommandsTest, RemovalTellsTheParticipantThenShutsItsConnectionDown) {
    for (const RemovalCase& c : kRemovals) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so each case resets the registry itself. Otherwise
        // the ban on "key-1" from the second case would still be there when the third expects
        // none.
        calls_.ResetForTesting();
        calls_.SetHostMeetingActive(true);
        test::LogWatch log;
        ListedViewer guest;
        ListedViewer other;
        const std::uint16_t participant = Seat(guest, c.peerKey);
        Seat(other, "key-2");

        const auto given = Clock::now();
        ModerateMeetingParticipant(c.action, participant);
        ExpectNoticeThenShutdown(guest, SessionEnds(c.reason), given);
        const std::string id = std::to_string(participant);
        EXPECT_TRUE(log.WaitFor(std::string("[MEETING] The host ") + c.line + " " + id + "."));
        EXPECT_EQ(calls_.IsBannedFromMeeting("key-1"), c.banned);
        if (c.warning != nullptr) {
            EXPECT_NE(log.Settled().find("[MEETING] Participant " + id + " " + c.warning), std::string::npos);
        }
        EXPECT_TRUE(other.StillConnected());
    }
}

TEST_F(HostWideCommandsTest, RemovingSomeoneNotSeatedOnlyWarns) {
    calls_.SetHostMeetingActive(true);
    test::LogWatch log;
    ListedViewer unseated;
    ASSERT_TRUE(TrackMeetingConnection(unseated.hostFd(), "key-1", true));
    // Nobody has joined the call in this test, so no seat carries the number 7. The tracked viewer
    // has no participant number and must not be taken for it.
    ModerateMeetingParticipant(MeetingModeration::kRemove, 7);
    EXPECT_TRUE(log.WaitFor("[MEETING] Cannot remove participant 7 - not seated."));
    EXPECT_TRUE(unseated.StillConnected());
}

// The participant moves to a new connection while its removal waits out the grace: the new
// connection is not the one that was told, so it stays.
TEST_F(HostWideCommandsTest, RemovalSparesTheConnectionTheParticipantMovedTo) {
    calls_.SetHostMeetingActive(true);
    test::LogWatch log;
    ListedViewer before;
    ListedViewer after;
    ASSERT_TRUE(TrackMeetingConnection(before.hostFd(), "key-1", true));
    // Declared before Join because the send function needs the number that Join returns. It is
    // captured by reference and read only when a notice is sent, by which time it has been set.
    std::uint16_t participant = 0;
    participant = calls_.Join(
        "guest",
        [&](const std::uint8_t* bytes, std::size_t length) {
            // The bytes go to the old connection first, so that it is the one that was told. The
            // move follows within the same call, which places it between the notice and the
            // shutdown.
            const bool sent = before.HostSend(bytes, length);
            if (LoadLittleEndian<std::uint32_t>(bytes) != stream::kTagNotice) return sent;  // a roster
            ForgetMeetingConnection(before.hostFd());
            EXPECT_TRUE(TrackMeetingConnection(after.hostFd(), "key-1", true));
            NoteMeetingParticipant(after.hostFd(), participant);
            return sent;
        },
        true);
    NoteMeetingParticipant(before.hostFd(), participant);

    ModerateMeetingParticipant(MeetingModeration::kRemove, participant);
    EXPECT_EQ(before.ReadNotice(), SessionEnds(4));
    EXPECT_TRUE(log.WaitFor("[MEETING] The host removed participant " + std::to_string(participant) + "."));
    EXPECT_TRUE(after.StillConnected());
    EXPECT_TRUE(before.StillConnected()) << "its seat was gone: nothing of the meeting to shut down";
}

TEST_F(HostWideCommandsTest, ModerationSettingsReachTheCallRegistry) {
    // No send function is needed, because this test only reads the settings back from the
    // registry.
    const std::uint16_t member = calls_.Join("guest", nullptr, true);
    ModerateMeetingParticipant(MeetingModeration::kAllowShare, member);
    EXPECT_TRUE(calls_.TakeModeration(member).shareAllowed);
    ModerateMeetingParticipant(MeetingModeration::kForbidShare, member);
    EXPECT_FALSE(calls_.TakeModeration(member).shareAllowed);
    ModerateMeetingParticipant(MeetingModeration::kForbidChat, member);
    EXPECT_FALSE(calls_.ChatAllowed(member));
    ModerateMeetingParticipant(MeetingModeration::kAllowChat, member);
    EXPECT_TRUE(calls_.ChatAllowed(member));
    ModerateMeetingParticipant(MeetingModeration::kChatHostOnly, 0);
    EXPECT_TRUE(calls_.ChatHostOnly()) << "needs no participant";
    ModerateMeetingParticipant(MeetingModeration::kChatForEverybody, member);
    EXPECT_FALSE(calls_.ChatHostOnly());
    ModerateMeetingParticipant(static_cast<MeetingModeration>(9), member);
    // Sharing was last forbidden for the member, so if this reached it by mistake the check below
    // would see true.
    ModerateMeetingParticipant(MeetingModeration::kAllowShare, 0);
    EXPECT_FALSE(calls_.TakeModeration(member).shareAllowed) << "unknown actions and participant 0 change nothing";
}

}  // namespace
}  // namespace vorlyn
