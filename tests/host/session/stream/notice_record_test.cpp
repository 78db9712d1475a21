/*
 * Holds the notice record to one golden list of 12 bytes, used for encoding and for parsing, and
 * checks that the parser takes exactly one whole record.
 */
#include "host/session/stream/notice_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vorlyn::stream {
namespace {

// "NOTC", code 8 (the session ends), value 0x01020304.
const std::vector<std::uint8_t> kGolden = {'N', 'O', 'T', 'C', 8, 0, 0, 0, 0x04, 0x03, 0x02, 0x01};

TEST(NoticeRecord, EncodesItsWireBytes) {
    const NoticeRecordBytes bytes = EncodeNoticeRecord({kNoticeSessionEnds, 0x01020304});
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), kGolden);
}

TEST(NoticeRecord, ParsesItsWireBytes) {
    EXPECT_EQ(ParseNoticeRecord(kGolden), (NoticeRecord{kNoticeSessionEnds, 0x01020304}));
}

TEST(NoticeRecord, RefusesAnythingButOneWholeRecord) {
    // The right length with one wrong tag byte, so only the tag check can refuse it.
    std::vector<std::uint8_t> otherTag = kGolden;
    otherTag[3] = 'X';
    // The lengths are 0, 11, 13 and 12 bytes. The 13-byte case shows that trailing data is
    // refused, not ignored.
    const std::vector<std::uint8_t> cases[] = {
        {},
        std::vector<std::uint8_t>(kGolden.begin(), kGolden.end() - 1),
        [] {
            auto longer = kGolden;
            longer.push_back(0);
            return longer;
        }(),
        otherTag,
    };
    for (const auto& bytes : cases) EXPECT_FALSE(ParseNoticeRecord(bytes).has_value()) << bytes.size() << " bytes";
}

}  // namespace
}  // namespace vorlyn::stream
