// The rosters the host's call registry sends its members, byte for byte, and what they ask of them.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "tests/calls/registry/registry_fixture.h"

namespace vorlyn::hostcall::regtest {
namespace {

// One 56-byte entry: the 8 bytes before the name as written, then the name padded with zeros.
Bytes Entry(std::initializer_list<std::uint8_t> head, const std::string& name) {
    Bytes entry(head);
    entry.resize(56, 0);
    // Nothing checks the length here: an entry is 56 bytes and the name starts at byte 8, so a
    // name of more than 48 bytes would write past the end of the vector.
    std::memcpy(entry.data() + 8, name.data(), name.size());
    return entry;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Skips the 12-byte header and `index` entries of 56 bytes, then takes byte 5 of the entry: index
// 1 reads byte 12 + 56 + 5 = 73. at() throws on a roster that is too short, so a missing entry
// fails the test instead of reading stray memory.
std::uint8_t EntryFlags(const Bytes& roster, std::size_t index) { return roster.at(12 + 56 * index + 5); }

class CallRosterTest : public RegistryTest {};

TEST_F(CallRosterTest, AMeetingRosterForMemberFive) {
    registry_.SetHostMeetingActive(true);
    registry_.SetHostDeviceState(true, false);
    // Ids count up and a freed one is not reused at once, so three members who join and leave use
    // up 1 to 3. The two recorded members then get 4 and 5, the ids written in the expected bytes.
    for (int i = 0; i < 3; ++i) registry_.Leave(registry_.Join("passing", nullptr, true));
    const CallRegistry::Moderation mayShare{.chatAllowed = 1, .shareAllowed = 1, .chatGeneration = 0};
    const std::uint16_t dana = JoinRecorded(a_, "Dana", true, &mayShare);
    const std::uint16_t eve = JoinRecorded(b_, "Eve");
    ASSERT_EQ(dana, 4);
    ASSERT_EQ(eve, 5);
    registry_.SetDeviceState(dana, true, true);
    ASSERT_TRUE(registry_.RequestShare(dana, true));
    registry_.SetChatHostOnly(true);
    registry_.SetChatAllowed(eve, true);
    // Records reach the recorder through the member's send queue. Draining waits for a marker
    // queued behind them, so the rosters sent for the changes above have arrived before the last
    // one is read.
    b_.Drain(registry_, eve);

    const Bytes expected = Concat({
        {0x4C, 0x4C, 0x41, 0x43, 0x03, 0x00, 0x05, 0x00, 0x04, 0x00, 0x01, 0x00},
        // The host: microphone on, camera off and so withheld, may share.
        Entry({0x00, 0x00, 0x01, 0x00, 0x01, 0x05, 0x00, 0x00}, "Host"),
        // Dana presents, her camera is forwarded, she may share, the chat is the host's.
        Entry({0x04, 0x00, 0x01, 0x01, 0x01, 0x14, 0x00, 0x00}, "Dana"),
        // Eve: camera off and withheld, allowed to chat by exception.
        Entry({0x05, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00}, "Eve"),
    });
    // The header's 12 bytes and three entries of 56 make 180. Checking the expectation itself
    // tells a miscounted byte list apart from a wrong roster.
    EXPECT_EQ(expected.size(), 180u);
    EXPECT_EQ(b_.LastRoster(), expected);
}

TEST_F(CallRosterTest, ARemoteSessionMemberSeesItsOwnGroupWithoutAPresenter) {
    registry_.SetHostMeetingActive(true);
    registry_.SetHostPresenting(true);
    // The guest belongs to the conversation group and takes id 1, so Rita becomes 2: both groups
    // draw on the same run of ids. Her roster must still list just the host and herself.
    JoinRecorded(a_, "Meeting guest");
    const std::uint16_t rita = JoinRecorded(b_, "Rita", false);
    b_.Drain(registry_, rita);
    const Bytes expected = Concat({
        {0x4C, 0x4C, 0x41, 0x43, 0x02, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x00},
        Entry({0x00, 0x00, 0x00, 0x00, 0x01, 0x05, 0x00, 0x00}, "Host"),
        // Not shown by the hosting machine, so never forwarded; its camera is not allowed yet.
        Entry({0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}, "Rita"),
    });
    EXPECT_EQ(b_.LastRoster(), expected);
}

TEST_F(CallRosterTest, ALongNameIsCutTo48BytesWithoutTerminator) {
    const std::string name(60, 'n');
    const std::uint16_t id = JoinRecorded(a_, name.c_str());
    a_.Drain(registry_, id);
    const Bytes roster = a_.LastRoster();
    // Has to stop the test on a mismatch, because the next check forms an iterator 76 bytes in,
    // which would lie past the end of a shorter roster. In 124 bytes the second entry's name runs
    // from 76 to the end, exactly 48 bytes.
    ASSERT_EQ(roster.size(), 12u + 2 * 56);
    EXPECT_EQ(std::string(roster.begin() + 12 + 56 + 8, roster.end()), std::string(48, 'n'));
}

TEST_F(CallRosterTest, ANewcomerAsksEveryForwardedCameraAndThePresenterForOneKeyframe) {
    registry_.SetHostMeetingActive(true);
    const CallRegistry::Moderation mayShare{.chatAllowed = 1, .shareAllowed = 1, .chatGeneration = 0};
    const std::uint16_t first = JoinRecorded(a_, "first", true, &mayShare);
    registry_.SetDeviceState(first, false, true);
    ASSERT_TRUE(registry_.RequestShare(first, true));
    a_.Drain(registry_, first);
    // Counted after draining, so the set-up's rosters are all included and index `before` later
    // picks the first roster caused by the newcomer.
    const std::size_t before = a_.WithTag(stream::kTagCallRoster).size();
    const int hostKeyframes = g_local.cameraKeyframes;

    const std::uint16_t second = JoinRecorded(b_, "second");
    // The rename brings one more roster, which is needed to see that the keyframe request is not
    // repeated.
    registry_.SetMemberName(second, "second, renamed");
    a_.Drain(registry_, first);
    const auto rosters = a_.WithTag(stream::kTagCallRoster);
    ASSERT_EQ(rosters.size(), before + 2);
    // Entry 0 is the host, so index 1 is the first member, who presents and has a forwarded
    // camera. Comparing with the whole mask 0x22 demands both bits; a plain non-zero test would
    // pass with one.
    EXPECT_EQ(EntryFlags(rosters[before], 1) & 0x22, 0x22) << "the roster announcing the newcomer asks both";
    EXPECT_EQ(EntryFlags(rosters[before + 1], 1) & 0x22, 0) << "and the next one does not repeat it";
    EXPECT_EQ(g_local.cameraKeyframes, hostKeyframes + 1) << "the host's own camera is asked directly";
}

TEST_F(CallRosterTest, TheHostsModelFollowsTheMembersItShows) {
    registry_.SetHostMeetingActive(true);
    const std::uint16_t guest = JoinRecorded(a_, "Gäst");
    JoinRecorded(b_, "remote", false);
    registry_.SetDeviceState(guest, true, true);
    auto parties = HostCallState().Participants();
    ASSERT_EQ(parties.size(), 2u) << "the remote-session member is not shown while hosting";
    EXPECT_EQ(parties[1].name, L"Gäst");
    EXPECT_TRUE(parties[1].camera);
    EXPECT_FALSE(parties[1].videoWithheld) << "the model shows the forwarding set of the same broadcast";

    registry_.Leave(guest);
    parties = HostCallState().Participants();
    ASSERT_EQ(parties.size(), 1u);
    EXPECT_TRUE(parties[0].isSelf);
}

TEST_F(CallRosterTest, TheCameraBitRateFollowsThePartyCount) {
    registry_.SetHostMeetingActive(true);
    // The host counts as a party too, so four joins make five.
    for (int i = 0; i < 4; ++i) registry_.Join("m", nullptr, true);
    EXPECT_EQ(g_local.cameraKbps, 350u) << "five parties";
}

}  // namespace
}  // namespace vorlyn::hostcall::regtest
