// The roster record: bytes written by hand from its layout, how a reader takes each entry, and what it refuses.
#include "calls/wire/call_roster.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "calls/wire/roster_builder.h"
#include "foundation/byte_writer.h"
#include "tests/calls/wire/wire_bytes.h"

namespace vorlyn {
namespace {

using testing::HexBytes;

// A record is a 12-byte header followed by entries of 56 bytes each. Both helpers return views
// into `record`, so it must outlive them and hold at least 12 bytes.
std::span<const std::uint8_t> HeaderOf(const std::vector<std::uint8_t>& record) { return std::span(record).first(12); }
std::span<const std::uint8_t> EntriesOf(const std::vector<std::uint8_t>& record) {
    return std::span(record).subspan(12);
}

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A meeting of the host and two members, member 3 presenting, addressed to member 5.
const std::vector<std::uint8_t> kMeetingForMember5 = Concat({
    HexBytes("4C 4C 41 43  03 00  05 00  03 00 00 00"),
    // The host: microphone on, may share; "Host".
    HexBytes("00 00  01  00  01  04  00 00  48 6F 73 74", 44),
    // Member 3: camera on and allowed, may share, chat blocked; "Bo".
    HexBytes("03 00  00  01  01  14  00 00  42 6F", 46),
    // Member 5: camera withheld, a camera keyframe wanted; "Cy".
    HexBytes("05 00  00  00  00  03  00 00  43 79", 46),
});

// An entry holds the id in 2 bytes, one byte each for microphone, camera, camera permission and
// flags, a 2-byte share request sequence and a 48-byte name padded with zeros. Member 3 has the
// sequence 9 here, but its bytes 6 and 7 are 0 in the expected record, because this is a meeting
// and not a direct call.
TEST(CallRosterTest, MeetingRosterMatchesItsLayoutByteForByte) {
    const std::vector<hostcall::RosterMember> members = {
        {.id = 3, .name = "Bo", .inConversation = true, .cameraOn = true, .cameraAllowed = true, .shareAllowed = true,
         .shareRequestSequence = 9, .chatAllowed = false},
        {.id = 5, .name = "Cy", .inConversation = true, .cameraForwarded = false, .cameraKeyframeWanted = true},
    };
    const hostcall::RosterState state{
        .hosting = true, .presenter = 3, .hostName = "Host", .hostMicrophoneOn = true, .members = members};
    const auto record = hostcall::BuildRoster(state, 5);
    ASSERT_TRUE(record) << record.error().message;
    // 12 bytes of header plus three entries of 56.
    ASSERT_EQ(record->size(), 180u);
    EXPECT_EQ(*record, kMeetingForMember5);
}

// Reads the handwritten bytes and not the builder's output, so a mistake shared by writer and
// reader cannot cancel out. The presenter comes from the low bits of the header's flags field, and
// `self` is derived by comparing each id with the recipient in the header.
TEST(CallRosterTest, ReaderTakesTheMeetingRosterAsWritten) {
    const auto roster = ReadRoster(HeaderOf(kMeetingForMember5), EntriesOf(kMeetingForMember5));
    ASSERT_TRUE(roster) << roster.error().message;
    EXPECT_EQ(roster->recipient, 5);
    EXPECT_EQ(roster->presenter, 3);
    EXPECT_FALSE(roster->directCall);
    EXPECT_FALSE(roster->chatHostOnly);
    ASSERT_EQ(roster->parties.size(), 3u);
    const RosterParty& host = roster->parties[0];
    EXPECT_EQ(host.id, 0);
    EXPECT_EQ(host.name, L"Host");
    EXPECT_TRUE(host.mic);
    EXPECT_TRUE(host.cameraAllowed);
    EXPECT_EQ(roster->parties[1].flags, kEntryMayShare | kEntryChatBlocked);
    EXPECT_TRUE(roster->parties[1].camera);
    EXPECT_EQ(roster->parties[2].name, L"Cy");
    EXPECT_EQ(roster->parties[2].flags, kEntryVideoWithheld | kEntryCameraKeyframe);
    for (const RosterParty& party : roster->parties) EXPECT_EQ(party.self, party.id == 5) << party.id;
}

// The reader does not take the stored fields at face value. A share request sequence counts only
// in a direct call, the remote-control flag is dropped without the direct-call flag, and the host
// may share whatever its entry says.
TEST(CallRosterTest, ReaderAppliesTheHostAndDirectCallRules) {
    // The host's entry without its may-share bit, and a share request sequence on every member.
    const auto entries = [](std::uint32_t flags) {
        // `EncodeRoster` writes the entries as given, so it can store what `BuildRoster` would
        // not: a host without the may-share bit and a request sequence of 7 in a meeting. Two
        // entries are within the accepted count, which is why the result can be dereferenced
        // directly.
        const std::vector<CallRosterEntry> list = {{.id = 0, .cameraAllowed = 1, .flags = 0, .name = "H"},
                                                   {.id = 2, .shareRequest = 7, .name = "M"}};
        return *EncodeRoster(0, flags, list);
    };
    struct Case {
        const char* what;
        std::uint32_t flags;
        std::uint16_t shareRequest;
        bool directCall;
        bool remoteAttached;
    };
    const Case cases[] = {
        {"meeting", kRosterNobody, 0, false, false},
        {"direct call", kRosterNobody | kRosterDirectCall, 7, true, false},
        {"direct call with remote control", kRosterNobody | kRosterDirectCall | kRosterRemoteAttached, 7, true, true},
        {"remote control without a direct call", kRosterNobody | kRosterRemoteAttached, 0, false, false},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> record = entries(c.flags);
        const auto roster = ReadRoster(HeaderOf(record), EntriesOf(record));
        ASSERT_TRUE(roster) << c.what;
        EXPECT_EQ(roster->directCall, c.directCall) << c.what;
        EXPECT_EQ(roster->remoteAttached, c.remoteAttached) << c.what;
        EXPECT_EQ(roster->parties[1].shareRequest, c.shareRequest) << c.what;
        EXPECT_EQ(roster->parties[0].flags, kEntryMayShare) << c.what;
        // The records are addressed to recipient 0, so the host's own entry is the one marked as
        // self.
        EXPECT_TRUE(roster->parties[0].self) << c.what;
    }
}

// The name field is 48 bytes and needs no terminator when full. The cut ignores character borders,
// so a split three-byte character leaves broken bytes: after 47 letters only E2 fits and reads as
// one U+FFFD, after 46 letters E2 82 fit and read as two. The case with an embedded 0 passes its
// length of 6 explicitly, as the string would otherwise end at the 0 before reaching the writer.
TEST(CallRosterTest, NamesAreCutToFortyEightBytesWithoutRegardToCharacters) {
    struct Case {
        const char* what;
        std::string name;
        std::wstring read;
    };
    const Case cases[] = {
        {"60 bytes", std::string(60, 'n'), std::wstring(48, L'n')},
        {"exactly 48 bytes", std::string(48, 'n'), std::wstring(48, L'n')},
        {"cut after the lead byte", std::string(47, 'a') + "\xE2\x82\xAC", std::wstring(47, L'a') + L"\uFFFD"},
        {"cut after two bytes", std::string(46, 'a') + "\xE2\x82\xAC", std::wstring(46, L'a') + L"\uFFFD\uFFFD"},
        {"ends at the first 0", std::string("Al\0ice", 6), L"Al"},
    };
    for (const Case& c : cases) {
        const std::vector<CallRosterEntry> list = {{.id = 0, .name = c.name}};
        const auto record = EncodeRoster(0, kRosterNobody, list);
        ASSERT_TRUE(record) << c.what;
        // The entry size does not depend on the name: 12 + 56 bytes for one party, whether its
        // name has 6 bytes or 60.
        ASSERT_EQ(record->size(), 68u) << c.what;
        const auto roster = ReadRoster(HeaderOf(*record), EntriesOf(*record));
        ASSERT_TRUE(roster) << c.what;
        EXPECT_EQ(roster->parties[0].name, c.read) << c.what;
    }
}

// A roster record of `count` parties in its header and `entries` entries behind it, with `tagByte` first.
std::vector<std::uint8_t> Roster(std::uint16_t count, std::size_t entries, std::uint8_t tagByte = 0x4C) {
    // Count and entries are set independently so that they can contradict each other. The entries
    // are all zeros, which leaves the header and the total length as the things under test.
    std::vector<std::uint8_t> record = HexBytes("4C 4C 41 43  00 00  00 00  FF FF 00 00", entries * 56);
    record[0] = tagByte;
    // `count` is a 16-bit value, so this fills bytes 4 and 5 and leaves the recipient at offset 6
    // alone.
    StoreLittleEndian(record.data() + 4, count);
    return record;
}

// A roster is accepted only with 1 to 16 parties and exactly 56 bytes behind the header for each.
// The record with 17 parties agrees with its own length, so it is refused for the limit alone; the
// ones with a wrong count or a stray byte are refused because count and length disagree.
TEST(CallRosterTest, ReadersRefuseMalformedRosters) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> record;
        std::size_t headerBytes;
        bool accepted;
    };
    std::vector<std::uint8_t> oneByteLong = Roster(2, 2);
    oneByteLong.push_back(0);
    std::vector<std::uint8_t> oneByteShort = Roster(2, 2);
    oneByteShort.pop_back();
    const std::vector<Case> cases = {
        {"one party", Roster(1, 1), 12, true},
        {"sixteen parties", Roster(16, 16), 12, true},
        {"no party", Roster(0, 0), 12, false},
        {"seventeen parties", Roster(17, 17), 12, false},
        {"count above the entries", Roster(3, 2), 12, false},
        {"count below the entries", Roster(2, 3), 12, false},
        {"one byte short", oneByteShort, 12, false},
        {"one byte long", oneByteLong, 12, false},
        {"another tag", Roster(1, 1, 0x4D), 12, false},
        {"header of 11 bytes", Roster(1, 1), 11, false},
        {"header of 13 bytes", Roster(1, 1), 13, false},
    };
    for (const Case& c : cases) {
        const std::span<const std::uint8_t> bytes(c.record);
        // `headerBytes` moves the border between the two spans without changing the record. With
        // 11 the entries part grows to 57 bytes and with 13 it shrinks to 55, so in those two
        // cases neither part has its proper size.
        EXPECT_EQ(ReadRoster(bytes.first(c.headerBytes), bytes.subspan(c.headerBytes)).has_value(), c.accepted)
            << c.what;
    }
    // The header can be checked before any entry has arrived: 16 parties pass with nothing behind
    // them, while 17 are refused from the 12 bytes alone. A caller can therefore work out how much
    // to read from a count that is already bounded.
    const std::vector<std::uint8_t> sixteen = Roster(16, 0);
    const std::vector<std::uint8_t> seventeen = Roster(17, 0);
    EXPECT_EQ(ReadRosterHeader(sixteen)->count, 16);
    EXPECT_FALSE(ReadRosterHeader(seventeen));
}

// The writer keeps to the same 1 to 16 range as the reader, so a roster it produces is not turned
// down for its size.
TEST(CallRosterTest, WriterRefusesEmptyAndOverfullRosters) {
    EXPECT_FALSE(EncodeRoster(0, kRosterNobody, {}));
    EXPECT_TRUE(EncodeRoster(0, kRosterNobody, std::vector<CallRosterEntry>(16)));
    EXPECT_FALSE(EncodeRoster(0, kRosterNobody, std::vector<CallRosterEntry>(17)));
}

}  // namespace
}  // namespace vorlyn
