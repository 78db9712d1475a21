/*
 * Checks the byte layouts of directory entries, the upload prefix and the error payload. Packing
 * appends to the caller's buffer, so entries can stand back to back in a page, and a reader finds
 * the next one only by walking over the string lengths of the one before. Entries and prefixes
 * that are cut short come back as no value, while a cut error payload turns into a fixed FxError.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filexfer/fx_entry.h"
#include "filexfer/fx_error_payload.h"
#include "filexfer/fx_upload_prefix.h"

namespace vorlyn::fx {
namespace {

using Bytes = std::vector<std::uint8_t>;

const FxEntry kDrive{.kind = EntryKind::kDrive,
                     .size = 500'000'000'000,
                     .freeBytes = 123'456,
                     .name = L"C:\\",
                     .label = L"Macintosh HD"};
const FxEntry kFile{.kind = EntryKind::kFile,
                    .flags = kEntryHidden | kEntryReadOnly,
                    .size = 0x0102030405060708,
                    .mtime = 0x1112131415161718,
                    .name = L"r\u00E9sum\u00E9.txt",
                    .label = {}};

TEST(FxPayloadsTest, EntryLaysOutItsFieldsInRecordOrder) {
    Bytes out;
    ASSERT_TRUE(PackEntry(out, kFile));
    // Integers are little-endian and the fixed part takes 26 bytes: one each for kind and flags,
    // then three fields of eight. The name's length of 12 counts UTF-8 bytes, not its 10
    // characters.
    const Bytes expected{0, 5, 8, 7, 6, 5, 4, 3, 2, 1,         // kind, flags, size
                         0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // mtime
                         0, 0, 0, 0, 0, 0, 0, 0,                   // freeBytes
                         12, 0, 'r', 0xC3, 0xA9, 's', 'u', 'm', 0xC3, 0xA9, '.', 't', 'x', 't',
                         0, 0};                                    // empty label
    EXPECT_EQ(out, expected);
}

TEST(FxPayloadsTest, EntriesBackToBackReadBack) {
    Bytes page;
    for (const FxEntry& entry : {kDrive, kFile, kDrive}) ASSERT_TRUE(PackEntry(page, entry));
    EXPECT_EQ(UnpackEntries(page), (std::vector<FxEntry>{kDrive, kFile, kDrive}));
    // An empty page is an empty list, not the missing value that stands for an unreadable one.
    EXPECT_EQ(UnpackEntries({}), std::vector<FxEntry>{});
}

TEST(FxPayloadsTest, ListingWithAnyBadEntryIsUnreadable) {
    Bytes good;
    ASSERT_TRUE(PackEntry(good, kFile));
    // Works on a copy of the page and puts the second entry behind an intact first one, so the
    // cases below also show that the readable entry is not handed out on its own.
    const auto withEntry = [&good](const FxEntry& entry) {
        Bytes page = good;
        (void)PackEntry(page, entry);
        return page;
    };
    Bytes kindThree = withEntry(kDrive);
    // The second entry starts at good.size(), and its first byte is the kind.
    kindThree[good.size()] = 3;
    Bytes emptyName = withEntry(kDrive);
    emptyName.resize(good.size() + 26);
    emptyName.insert(emptyName.end(), {0, 0, 0, 0});
    const Bytes two = withEntry(kDrive);
    // The drive's entry is 45 bytes: 26 fixed, 2 + 3 for the name and 2 + 12 for the label. The
    // cut at 20 therefore lands in freeBytes, the one at 29 after the first byte of the name, and
    // dropping 14 takes the label away with its length.
    const std::vector<std::pair<const char*, Bytes>> cases{
        {"kind 3", kindThree},
        {"empty name", emptyName},
        {"cut in the fixed fields", Bytes(two.begin(), two.begin() + good.size() + 20)},
        {"cut in the name", Bytes(two.begin(), two.begin() + good.size() + 29)},
        {"label missing", Bytes(two.begin(), two.end() - 14)},
        {"label cut short", Bytes(two.begin(), two.end() - 1)},
    };
    for (const auto& [what, page] : cases) EXPECT_FALSE(UnpackEntries(page).has_value()) << what;
}

TEST(FxPayloadsTest, EntryWhoseNameCannotTravelIsNotPacked) {
    FxEntry root = kDrive;
    root.name = L"C:\\" + std::wstring(32000, L'\u20AC');  // 96003 bytes of UTF-8
    Bytes out{0xAA};
    EXPECT_FALSE(PackEntry(out, root));
    EXPECT_EQ(out, Bytes{0xAA});
    root.name = L"C:\\";
    // A label is only shown, so it may be cut; a name cut short would point to a different item,
    // so it is refused instead.
    root.label = std::wstring(70000, L'l');
    ASSERT_TRUE(PackEntry(out, root));
    const auto read = UnpackEntries(std::span(out).subspan(1));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ((*read)[0].label, std::wstring(65535, L'l'));
}

TEST(FxPayloadsTest, UploadPrefixReadsBackOnlyWhenWhole) {
    const UploadPrefix prefix{0xDEADBEEF, L"C:\\Users\\\u00E9.bin"};
    Bytes out;
    ASSERT_TRUE(PackUploadPrefix(out, prefix));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0xEF, 0xBE, 0xAD, 0xDE, 15, 0}));
    out.push_back(0x77);  // what follows the prefix stays for the caller
    std::size_t pos = 0;
    EXPECT_EQ(ReadUploadPrefix(out, pos), prefix);
    EXPECT_EQ(pos, out.size() - 1);
    // The prefix is 4 + 2 + 15 = 21 bytes, so the cuts run from 0 to 20.
    for (std::size_t cut = 0; cut < out.size() - 1; ++cut) {
        pos = 0;
        EXPECT_FALSE(ReadUploadPrefix(std::span(out).first(cut), pos).has_value()) << cut;
    }
    Bytes refused;
    // The tag precedes the path on the wire, so the empty buffer shows that no tag is left behind
    // when the path is refused.
    EXPECT_FALSE(PackUploadPrefix(refused, {1, std::wstring(65536, L'p')}));
    EXPECT_TRUE(refused.empty());
}

TEST(FxPayloadsTest, ErrorPayloadIsCodeThenUnprefixedText) {
    Bytes out;
    PackError(out, kErrorCrc, L"Upload chunk failed its integrity check.");
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{23, 0, 0, 0, 'U'}));
    EXPECT_EQ(out.size(), 4u + 40u);
    EXPECT_EQ(UnpackError(out), (FxError{kErrorCrc, L"Upload chunk failed its integrity check."}));
    EXPECT_EQ(UnpackError(Bytes{161, 0, 0, 0}), (FxError{161, L""}));
    // Four bytes are the least that can hold a code. With fewer the caller still gets an FxError
    // to show, with code 0.
    for (const Bytes& shortPayload : {Bytes{}, Bytes{5, 0, 0}}) {
        EXPECT_EQ(UnpackError(shortPayload), (FxError{0, L"Malformed error"}));
    }
}

}  // namespace
}  // namespace vorlyn::fx
