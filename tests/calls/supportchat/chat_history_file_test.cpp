// Reading the plaintext of a chat history file: records that stop early, over-long fields, and authentic
// files that still do not decrypt.
#include "calls/supportchat/chat_history_file.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "foundation/byte_writer.h"
#include "platform/crypto/aes_cbc.h"
#include "platform/crypto/hash.h"

namespace vorlyn::supportchat::history {
namespace {

// One record with the given field lengths (filled with 'x').
void AppendRecord(std::vector<std::uint8_t>& out, std::uint8_t outgoing, std::uint64_t id, std::uint32_t senderLength,
                  std::uint32_t textLength) {
    // A record is the outgoing byte, an 8-byte id, a 4-byte sender length, the sender, a 4-byte
    // text length and the text: 17 bytes plus both fields. The writer appends to the same vector
    // as the inserts, so the order of the statements is the layout.
    ByteWriter writer(out);
    writer.U8(outgoing).U64(id).U32(senderLength);
    out.insert(out.end(), senderLength, 'x');
    writer.U32(textLength);
    out.insert(out.end(), textLength, 'x');
}

// The count is written as given and not checked against the records, so a case can announce more
// than it holds. Ids run from 1.
std::vector<std::uint8_t> Plaintext(std::uint32_t count, std::initializer_list<std::array<std::uint32_t, 2>> records) {
    std::vector<std::uint8_t> out;
    ByteWriter(out).U32(count);
    std::uint64_t id = 1;
    for (const auto& [sender, text] : records) AppendRecord(out, 1, id++, sender, text);
    return out;
}

struct DecodeCase {
    const char* name;
    std::vector<std::uint8_t> plaintext;
    std::size_t lines;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeLinesTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeLinesTest, KeepsTheCompleteRecordsBeforeTheFirstBadOne) {
    EXPECT_EQ(DecodeLines(GetParam().plaintext).size(), GetParam().lines);
}

// The count is only an upper limit: 5 announced with 3 present gives 3. Three bytes are too few
// even for the count itself. A field of 65536 bytes passes, while 65537 ends the reading at that
// record, so the whole record behind it is lost as well.
INSTANTIATE_TEST_SUITE_P(
    Plaintexts, DecodeLinesTest,
    testing::Values(DecodeCase{"empty", {}, 0}, DecodeCase{"three_bytes", {1, 0, 0}, 0},
                    DecodeCase{"count_5_holds_3", Plaintext(5, {{3, 4}, {0, 0}, {1, 9}}), 3},
                    DecodeCase{"count_beyond_everything", Plaintext(0xffffffff, {{3, 4}}), 1},
                    DecodeCase{"fields_of_65536_accepted", Plaintext(2, {{65536, 65536}, {1, 1}}), 2},
                    DecodeCase{"sender_of_65537_ends", Plaintext(3, {{1, 1}, {65537, 1}, {1, 1}}), 1},
                    DecodeCase{"text_of_65537_ends", Plaintext(2, {{1, 65537}, {1, 1}}), 0},
                    DecodeCase{"last_record_cut_short",
                               [] {
                                   auto p = Plaintext(2, {{2, 2}, {2, 2}});
                                   // Leaves the second text with one of its two announced bytes,
                                   // so only the first record counts.
                                   p.pop_back();
                                   return p;
                               }(),
                               1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeLinesTest, ReadsFieldsAndTakesAnyNonZeroOutgoingAsOwn) {
    std::vector<std::uint8_t> plaintext = EncodeLines(std::vector<Line>{
        Line{.outgoing = 0, .sender = "Ann", .text = "hi", .id = 1700000000123},
        Line{.outgoing = 1, .sender = "You", .text = "", .id = 2}});
    plaintext[4] = 0;  // first record's outgoing
    // Skips the count and the whole first record, with its 3-byte sender and 2-byte text: 4 + 22 =
    // 26.
    plaintext[4 + 1 + 8 + 4 + 3 + 4 + 2] = 7;  // second record's outgoing
    const std::vector<Line> lines = DecodeLines(plaintext);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (Line{.outgoing = 0, .sender = "Ann", .text = "hi", .id = 1700000000123}));
    // The 7 comes back as 1, so a decoded line still equals one that was built with outgoing = 1.
    EXPECT_EQ(lines[1].outgoing, 1);
}

// A ciphertext the MAC vouches for can still be no valid padding: such a file opens as nothing.
TEST(OpenFileTest, AuthenticButBadlyPaddedCiphertextIsUndecryptable) {
    std::array<std::uint8_t, kHistoryKeySize> key{};
    key.fill(0x11);
    std::vector<std::uint8_t> file = {'V', 'Y', 'C', 'H'};
    // The 15 zero bytes behind the IV stand for the ciphertext; AES-CBC needs a multiple of 16.
    file.resize(4 + kIvSize + 15, 0);  // not a whole block
    platform::Sha256Digest mac{};
    // The MAC uses the last 32 bytes of the key and covers all that follows the 4-byte mark, IV
    // included. It has to be right, or OpenFile would answer Tampered before it tried to decrypt.
    ASSERT_TRUE(platform::HmacSha256(std::span(key).last<32>(), std::span(file).subspan(4), mac));
    file.insert(file.end(), mac.begin(), mac.end());

    // Starts with one line so that the check below shows a failed open empties the caller's
    // vector.
    std::vector<Line> lines = {Line{}};
    EXPECT_EQ(OpenFile(key, file, lines), OpenResult::Undecryptable);
    EXPECT_TRUE(lines.empty());
}

TEST(OpenFileTest, AFileUnderAnotherKeyIsTampered) {
    std::array<std::uint8_t, kHistoryKeySize> key{};
    std::array<std::uint8_t, kHistoryKeySize> other{};
    other[63] = 1;  // differs in the MAC half only
    const std::array<std::uint8_t, kIvSize> iv{};
    const std::vector<Line> written = {Line{.outgoing = 0, .sender = "", .text = "x", .id = 1}};
    const std::vector<std::uint8_t> file = SealFile(key, iv, EncodeLines(written));
    std::vector<Line> lines;
    EXPECT_EQ(OpenFile(other, file, lines), OpenResult::Tampered);
    // The same bytes open under their own key, so the refusal above came from the key and not from
    // a badly built file.
    EXPECT_EQ(OpenFile(key, file, lines), OpenResult::Opened);
    EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace vorlyn::supportchat::history
