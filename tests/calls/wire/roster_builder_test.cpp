// Who each recipient's roster lists and which flags it carries, in meetings, direct calls and remote sessions.
#include "calls/wire/roster_builder.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "calls/wire/call_roster.h"
#include "foundation/byte_reader.h"

namespace vorlyn::hostcall {
namespace {

// Parallel lists: the same index in `ids`, `entryFlags` and `shareRequests` refers to the same
// entry. They hold the bytes as stored, before `ReadRoster` would apply its own rules to them.
struct BuiltRoster {
    std::uint32_t flags = 0;
    std::vector<std::uint16_t> ids;
    std::vector<std::uint8_t> entryFlags;
    std::vector<std::uint16_t> shareRequests;
};

// The roster built for `recipient`, with its raw header flags and entries.
BuiltRoster Build(const RosterState& state, std::uint16_t recipient) {
    const auto record = BuildRoster(state, recipient);
    EXPECT_TRUE(record) << recipient;
    // An empty result makes the caller's comparisons fail with their case names instead of reading
    // through a missing record.
    if (!record) return {};
    BuiltRoster read;
    read.flags = LoadLittleEndian<std::uint32_t>(record->data() + 8);
    // Checked on every build, so the tests below need not compare the recipient themselves.
    EXPECT_EQ(LoadLittleEndian<std::uint16_t>(record->data() + 6), recipient);
    // Steps over whole 56-byte entries after the 12-byte header. Within an entry the id is at
    // offset 0, the flags at 5 and the share request sequence at 6.
    for (std::size_t at = 12; at < record->size(); at += 56) {
        read.ids.push_back(LoadLittleEndian<std::uint16_t>(record->data() + at));
        read.entryFlags.push_back((*record)[at + 5]);
        read.shareRequests.push_back(LoadLittleEndian<std::uint16_t>(record->data() + at + 6));
    }
    return read;
}

// Members 3 and 5 came for the conversation, 4 from a remote-control session; 3 is presenting and asked to share.
const std::vector<RosterMember> kMembers = {
    {.id = 3, .name = "A", .inConversation = true, .directShareGranted = true, .shareRequested = true,
     .shareRequestSequence = 11},
    {.id = 4, .name = "B", .inConversation = false, .shareAllowed = true, .directShareGranted = true},
    {.id = 5, .name = "C", .inConversation = true, .shareAllowed = true},
};

// Members are split into those in the conversation, here 3 and 5, and those from remote control,
// here 4; the host is listed in both groups. An id that is no member gets the same group as the
// host: the conversation while hosting, otherwise the remote group. The remote group's header has
// fixed flags, so it learns neither the presenter nor the chat rule. In the other rosters the low
// bits of the flags are the presenter's id, 3.
TEST(RosterBuilderTest, EachRecipientSeesItsOwnGroup) {
    const RosterState meeting{.hosting = true, .chatHostOnly = true, .presenter = 3, .members = kMembers};
    const RosterState idle{.presenter = 3, .members = kMembers};
    struct Case {
        const char* what;
        const RosterState* state;
        std::uint16_t recipient;
        std::uint32_t flags;
        std::vector<std::uint16_t> ids;
    };
    const Case cases[] = {
        {"host while hosting", &meeting, 0, 3 | kRosterChatHostOnly, {0, 3, 5}},
        {"conversation member", &meeting, 5, 3 | kRosterChatHostOnly, {0, 3, 5}},
        {"remote-session member during a meeting", &meeting, 4, kRosterRemoteSessionFlags, {0, 4}},
        {"unknown id while hosting", &meeting, 99, 3 | kRosterChatHostOnly, {0, 3, 5}},
        {"host while not hosting", &idle, 0, kRosterRemoteSessionFlags, {0, 4}},
        {"unknown id while not hosting", &idle, 99, kRosterRemoteSessionFlags, {0, 4}},
    };
    for (const Case& c : cases) {
        const BuiltRoster read = Build(*c.state, c.recipient);
        EXPECT_EQ(read.flags, c.flags) << c.what;
        EXPECT_EQ(read.ids, c.ids) << c.what;
    }
}

// Member 3 has only the direct-call grant and member 5 only the meeting permission, so the
// may-share bit moves from 5 to 3 when the call becomes direct. An attached remote control takes
// it from 3 again but leaves the request and its sequence 11 in place. Member 4 has both
// permissions, yet its own roster shows neither, as it belongs to the remote group.
TEST(RosterBuilderTest, SharingRulesDifferBetweenMeetingsAndDirectCalls) {
    struct Case {
        const char* what;
        RosterState state;
        std::uint16_t recipient;
        std::uint32_t flags;
        std::vector<std::uint8_t> entryFlags;
        std::vector<std::uint16_t> shareRequests;
    };
    // The host may share in every case below, whatever the kind of call.
    constexpr std::uint8_t kHost = kEntryMayShare;
    const Case cases[] = {
        {"meeting: the meeting permission, no request sequence",
         {.hosting = true, .members = kMembers}, 3, kRosterNobody,
         {kHost, kEntryShareRequested, kEntryMayShare}, {0, 0, 0}},
        {"direct call: the call's grant and the request sequence",
         {.hosting = true, .directCall = true, .members = kMembers}, 3, kRosterNobody | kRosterDirectCall,
         {kHost, kEntryMayShare | kEntryShareRequested, 0}, {0, 11, 0}},
        {"direct call with remote control: nobody but the host shares",
         {.hosting = true, .directCall = true, .remoteAttached = true, .members = kMembers}, 3,
         kRosterNobody | kRosterDirectCall | kRosterRemoteAttached, {kHost, kEntryShareRequested, 0}, {0, 11, 0}},
        {"direct call: a remote-session member's grant does not count",
         {.hosting = true, .directCall = true, .members = kMembers}, 4, kRosterRemoteSessionFlags, {kHost, 0},
         {0, 0}},
    };
    for (const Case& c : cases) {
        const BuiltRoster read = Build(c.state, c.recipient);
        EXPECT_EQ(read.flags, c.flags) << c.what;
        EXPECT_EQ(read.entryFlags, c.entryFlags) << c.what;
        EXPECT_EQ(read.shareRequests, c.shareRequests) << c.what;
    }
}

// With no members the roster still has one entry, the host's. The withheld bit follows
// `hostCameraForwarded` while the camera stays on, so a viewer can tell a camera that is held back
// from one that is switched off.
TEST(RosterBuilderTest, HostEntryShowsWhetherItsCameraIsForwarded) {
    RosterState state{.hosting = true, .hostCameraOn = true, .hostCameraForwarded = false};
    EXPECT_EQ(Build(state, 0).entryFlags, std::vector<std::uint8_t>{kEntryMayShare | kEntryVideoWithheld});
    state.hostCameraForwarded = true;
    EXPECT_EQ(Build(state, 0).entryFlags, std::vector<std::uint8_t>{kEntryMayShare});
}

TEST(RosterBuilderTest, AGroupHoldsAtMostFifteenMembers) {
    std::vector<RosterMember> members;
    // Ids 1 to 15 are in the conversation and 16 is not, so there are sixteen members in total but
    // only fifteen in the group being built.
    for (std::uint16_t id = 1; id <= 16; ++id) members.push_back({.id = id, .inConversation = id != 16});
    const RosterState full{.hosting = true, .members = members};
    const auto fifteen = BuildRoster(full, 1);
    ASSERT_TRUE(fifteen);
    // The host takes one of the sixteen places, which leaves fifteen for members: 12 + 16 * 56 =
    // 908 bytes.
    EXPECT_EQ(fifteen->size(), 12u + 16 * 56);
    // The last member in the conversation group too makes sixteen members: no roster can hold them.
    members.back().inConversation = true;
    const RosterState overfull{.hosting = true, .members = members};
    // Host and sixteen members would make seventeen entries. The build fails as a whole; no member
    // is silently left out.
    EXPECT_FALSE(BuildRoster(overfull, 1));
    // The other group is not affected by the size of this one.
    members.push_back({.id = 17, .inConversation = false});
    const RosterState mixed{.hosting = true, .members = members};
    // The conversation group is still too large at this point, but the roster for 17 lists only
    // the host and 17 itself, so the limit is applied to the recipient's group and not to all
    // members.
    EXPECT_TRUE(BuildRoster(mixed, 17));
}

}  // namespace
}  // namespace vorlyn::hostcall
