// The bytes of "devices.dat": hand-made files of both versions, every field through a round trip, every cut of a
// valid file, and the limits and corruptions the reader must refuse.
#include "directory/devices_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlyn::addressbook {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The reader gives this message until magic and format byte are recognised, and kCorrupted for
// faults after that point.
constexpr const char* kInvalid = "Invalid encrypted address book format";
constexpr const char* kCorrupted = "Corrupted address book payload";

// Hand-written pieces of the layout: little-endian integers and length-prefixed texts.
void Le(Bytes& out, std::uint64_t value, int size) {
    // Shifting puts the lowest byte first whatever the byte order of the machine: 100001 in four
    // bytes becomes A1 86 01 00.
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// Since an empty text is just a length of 0, four zero bytes also stand for one, which the limit
// tests below use.
void Zeros(Bytes& out, std::size_t count) { out.resize(out.size() + count, 0); }
void Text(Bytes& out, const std::string& text) {
    Le(out, text.size(), 4);
    out.insert(out.end(), text.begin(), text.end());
}
// Thirteen bytes: four of magic, one format byte, and four each for version and count. The first
// entry therefore starts at offset 13.
Bytes Header(std::uint8_t format, std::uint32_t version, std::uint32_t count) {
    Bytes out = {'V', 'R', 'L', 'Y', format};
    Le(out, version, 4);
    Le(out, count, 4);
    return out;
}

// One entry "123 456 789" / "Office", favourite, connected at 2^32 + 5, revision 7, one tag "work".
const Bytes kOneEntryV3 = {
    'V', 'R', 'L', 'Y', 3, 3, 0, 0, 0, 1, 0, 0, 0,                     // magic, format, version, count
    11, 0, 0, 0, '1', '2', '3', ' ', '4', '5', '6', ' ', '7', '8', '9',  // deviceId
    6, 0, 0, 0, 'O', 'f', 'f', 'i', 'c', 'e',                          // displayName
    1, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'd', 'd',     // extra texts 1-4
    4, 0, 0, 0, 'd', 'e', 's', 'k',                                    // detail
    1, 0, 0, 0, 4, 0, 0, 0, 'w', 'o', 'r', 'k',                        // tags
    1,                                                                 // favorite
    5, 0, 0, 0, 1, 0, 0, 0,                                            // lastConnected
    7, 0, 0, 0, 0, 0, 0, 0,                                            // revision
};

// The decoded form of kOneEntryV3; the two must be changed together. The second and third extra
// texts are left empty, matching the two zero lengths in the bytes.
AddressBookEntry OneEntry() {
    AddressBookEntry entry;
    entry.deviceId = "123 456 789";
    entry.displayName = "Office";
    entry.extraText1 = "a";
    entry.extraText4 = "dd";
    entry.detail = "desk";
    entry.tags = {"work"};
    entry.favorite = true;
    // Above 32 bits on purpose, so a reader or writer that handles just the low half would lose
    // the 1 in the fifth byte.
    entry.lastConnected = (std::uint64_t{1} << 32) + 5;
    entry.revision = 7;
    return entry;
}

// Gives the error message, or "accepted" if the file decodes, so tables can hold both results as
// one text. On the way it checks the error's other fields, which must be the same for every
// refusal.
std::string ErrorOf(const Bytes& bytes) {
    const auto decoded = DecodeDevicesFile(bytes);
    if (decoded) return "accepted";
    EXPECT_EQ(decoded.error().code, common::ErrorCode::InvalidInput);
    EXPECT_EQ(static_cast<int>(decoded.error().category), 1);
    EXPECT_EQ(decoded.error().osError, 0u);
    return decoded.error().message;
}

TEST(DevicesFileTest, EncodesTheLayoutByteForByte) {
    // No entries still give a full header, with format and version both 3.
    EXPECT_EQ(EncodeDevicesFile({}), Header(3, 3, 0));
    const AddressBookEntry entry = OneEntry();
    EXPECT_EQ(EncodeDevicesFile({&entry, 1}), kOneEntryV3);
}

TEST(DevicesFileTest, DecodesAHandMadeFileOfEachVersion) {
    const auto v3 = DecodeDevicesFile(kOneEntryV3);
    ASSERT_TRUE(v3) << v3.error().message;
    ASSERT_EQ(v3->size(), 1u);
    EXPECT_EQ((*v3)[0], OneEntry());

    // Format byte 2 with payload version 3 still carries the extra texts.
    Bytes format2 = kOneEntryV3;
    // Offset 4 is the format byte, right behind the magic.
    format2[4] = 2;
    const auto fromFormat2 = DecodeDevicesFile(format2);
    ASSERT_TRUE(fromFormat2);
    EXPECT_EQ((*fromFormat2)[0], OneEntry());

    // Payload version 2: the detail follows the display name, the extra texts stay empty; any non-zero byte is a
    // favourite; bytes behind the last entry are ignored.
    Bytes v2 = Header(3, 2, 2);
    Text(v2, "10.0.0.5");
    Text(v2, "Printer");
    Text(v2, "room 4");
    // From here on: no tags, the favourite byte, then last connection and revision with eight
    // bytes each.
    Le(v2, 0, 4);
    Le(v2, 0x80, 1);
    Le(v2, 0, 8);
    Le(v2, 1, 8);
    Text(v2, "");
    Text(v2, "");
    Text(v2, "");
    Le(v2, 2, 4);
    Text(v2, "x");
    Text(v2, "");
    Le(v2, 0, 1);
    // With every bit set, the value shows that all 64 bits are read and that none is taken as a
    // sign.
    Le(v2, 0xFFFFFFFFFFFFFFFF, 8);
    Le(v2, 2, 8);
    v2.insert(v2.end(), {0xDE, 0xAD});
    const auto fromV2 = DecodeDevicesFile(v2);
    ASSERT_TRUE(fromV2) << fromV2.error().message;
    ASSERT_EQ(fromV2->size(), 2u);
    const AddressBookEntry& printer = (*fromV2)[0];
    EXPECT_EQ(printer.deviceId, "10.0.0.5");
    EXPECT_EQ(printer.displayName, "Printer");
    EXPECT_EQ(printer.detail, "room 4");
    EXPECT_TRUE(printer.extraText1.empty() && printer.extraText4.empty() && printer.tags.empty());
    EXPECT_TRUE(printer.favorite);
    const AddressBookEntry& unnamed = (*fromV2)[1];
    EXPECT_EQ(unnamed.deviceId, "");  // empty IDs are the caller's to judge
    EXPECT_EQ(unnamed.tags, (std::vector<std::string>{"x", ""}));
    EXPECT_FALSE(unnamed.favorite);
    EXPECT_EQ(unnamed.lastConnected, 0xFFFFFFFFFFFFFFFF);
    EXPECT_EQ(unnamed.revision, 2u);
}

TEST(DevicesFileTest, RoundTripKeepsEveryFieldAndTheOrder) {
    std::vector<AddressBookEntry> entries(3);
    entries[0] = OneEntry();
    entries[1].deviceId = "987654321";  // everything else empty or default
    entries[2].deviceId = "987654321";  // repeated IDs are kept as they are
    entries[2].displayName = "caf\xC3\xA9";
    entries[2].extraText2 = std::string(1000, 'z');
    // The explicit length of 10 keeps the part behind the NUL; texts carry their length in the
    // file, so a NUL inside does not end them.
    entries[2].extraText3 = std::string("nul\0inside", 10);
    entries[2].tags = {"", "b"};
    entries[2].revision = std::uint64_t{1} << 40;
    const auto decoded = DecodeDevicesFile(EncodeDevicesFile(entries));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, entries);
}

TEST(DevicesFileTest, EveryCutOfAValidFileIsRefused) {
    // The loop stops one byte short of the full 94. Cuts below five bytes lack the format byte and
    // count as unrecognised; from five on the header is known, so the missing data is corruption.
    for (std::size_t size = 0; size < kOneEntryV3.size(); ++size) {
        const Bytes cut(kOneEntryV3.begin(), kOneEntryV3.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(ErrorOf(cut), size < 5 ? kInvalid : kCorrupted) << size << " bytes";
    }
}

TEST(DevicesFileTest, HeaderCountAndLengthLimits) {
    const auto withText = [](std::uint32_t length) {
        Bytes file = Header(3, 2, 1);
        Le(file, length, 4);
        // The bytes added are capped, so the case with length 0xFFFFFFFF does not build a 4 GiB
        // file. For 1048577 the fields behind supply the one byte the cap leaves out, so running
        // out of data cannot be the reason for refusing it.
        file.resize(file.size() + std::min<std::uint32_t>(length, 0x100000), 'a');
        Text(file, "");
        Text(file, "");
        // Tag count, favourite, last connection and revision, all zero.
        Zeros(file, 4 + 1 + 8 + 8);
        return file;
    };
    const auto withTags = [](std::uint32_t count) {
        Bytes file = Header(3, 2, 1);
        Text(file, "1");
        Text(file, "");
        Text(file, "");
        Le(file, count, 4);
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(count, 1024); ++i) Text(file, "t");
        Zeros(file, 1 + 8 + 8);
        return file;
    };
    Bytes fullCount = Header(3, 2, 100000);
    for (int i = 0; i < 100000; ++i) {
        Text(fullCount, "1");
        // Empty name, empty detail, no tags, and zeros for the rest. With its one-letter ID an
        // entry takes 34 bytes, so the file holds real data for the highest count that is
        // accepted.
        Zeros(fullCount, 4 + 4 + 4 + 1 + 8 + 8);
    }
    // With a count of 0 reading ends after the header, so what follows is never looked at.
    Bytes zeroThenGarbage = Header(3, 3, 0);
    zeroThenGarbage.insert(zeroThenGarbage.end(), {0xFF, 0xFF, 0xFF});

    // The cases sit on both sides of each limit. A count of 99999 is within the limit, so it must
    // fail for lack of entries. Version 1 is paired with format 2, which is valid, so the version
    // is what gets refused.
    const struct {
        const char* name;
        Bytes file;
        const char* error;
    } cases[] = {
        {"magic alone", {'V', 'R', 'L', 'Y'}, kInvalid},
        {"wrong magic", Bytes{'V', 'R', 'L', 'X', 3, 3, 0, 0, 0, 0, 0, 0, 0}, kInvalid},
        {"format 4", Header(4, 3, 0), kInvalid},
        {"format 1", Header(1, 3, 0), kInvalid},
        {"version 4", Header(3, 4, 0), kCorrupted},
        {"version 1", Header(2, 1, 0), kCorrupted},
        {"version but no count", {'V', 'R', 'L', 'Y', 3, 3, 0, 0, 0}, kCorrupted},
        {"count 100001", Header(3, 3, 100001), kCorrupted},
        {"count far beyond the data", Header(3, 3, 99999), kCorrupted},
        {"count 0 then garbage", zeroThenGarbage, "accepted"},
        {"count 100000", fullCount, "accepted"},
        {"text of 1048576 bytes", withText(0x100000), "accepted"},
        {"text of 1048577 bytes", withText(0x100001), kCorrupted},
        {"text length 0xFFFFFFFF", withText(0xFFFFFFFF), kCorrupted},
        {"1024 tags", withTags(1024), "accepted"},
        {"1025 tags", withTags(1025), kCorrupted},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.file), c.error) << c.name;
}

TEST(DevicesFileTest, CorruptedLengthsInsideAValidFileAreRefused) {
    // Offsets into kOneEntryV3, whose low length and count bytes are replaced; they must be
    // adjusted if its layout changes. With 7 for the name's length, the name swallows the first
    // byte of the next length, which then reads as 0x61000000. With a tag count of 2, the
    // favourite byte and the three after it are read as a length of 1281, far more than is left.
    const struct {
        const char* name;
        std::size_t offset;
        std::uint8_t value;
    } cases[] = {
        {"entry count 2", 9, 2},
        {"deviceId length past the end", 13, 0xF0},
        {"displayName length one too long", 28, 7},
        {"tag count 2", 65, 2},
        {"tag length past the end", 69, 0x40},
    };
    for (const auto& c : cases) {
        // A new copy for each case, so one changed byte at a time is tested.
        Bytes file = kOneEntryV3;
        file[c.offset] = c.value;
        EXPECT_EQ(ErrorOf(file), kCorrupted) << c.name;
    }
}

}  // namespace
}  // namespace vorlyn::addressbook
