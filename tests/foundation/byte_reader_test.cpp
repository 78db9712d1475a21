#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorlyn {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct ReadCase {
    std::string name;
    Bytes input;
    std::function<std::uint64_t(ByteReader&)> read;
    std::uint64_t value;  // what the read returns (as its bits)
    bool ok;
    std::size_t remaining;
};

TEST(ByteReader, ReadsLittleEndianFieldsAndFailsPastTheEnd) {
    const Bytes field{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    const std::vector<ReadCase> cases{
        {"u8", field, [](ByteReader& r) { return r.U8(); }, 0x01, true, 8},
        {"u16", field, [](ByteReader& r) { return r.U16(); }, 0x0201, true, 7},
        {"u32", field, [](ByteReader& r) { return r.U32(); }, 0x04030201, true, 5},
        {"u64", field, [](ByteReader& r) { return r.U64(); }, 0x0807060504030201, true, 1},
        {"i16 negative", {0xFE, 0xFF}, [](ByteReader& r) { return static_cast<std::uint16_t>(r.I16()); }, 0xFFFE,
         true, 0},
        {"i32 negative", {0x00, 0x00, 0x00, 0x80},
         [](ByteReader& r) { return static_cast<std::uint64_t>(r.I32() == INT32_MIN); }, 1, true, 0},
        {"i64 minus one", Bytes(8, 0xFF), [](ByteReader& r) { return static_cast<std::uint64_t>(r.I64() == -1); }, 1,
         true, 0},
        {"u32 from three bytes", {0x01, 0x02, 0x03}, [](ByteReader& r) { return r.U32(); }, 0, false, 0},
        {"u8 from nothing", {}, [](ByteReader& r) { return r.U8(); }, 0, false, 0},
        {"a failed read fails what follows", {0x01, 0x02, 0x03},
         [](ByteReader& r) {
             r.U32();
             return r.U8();
         },
         0, false, 0},
        {"skip then read", field,
         [](ByteReader& r) {
             r.Skip(7);
             return r.U16();
         },
         0x0908, true, 0},
        {"skip past the end", field, [](ByteReader& r) { return static_cast<std::uint64_t>(r.Skip(10)); }, 0, false,
         0},
        {"skip whole span", field, [](ByteReader& r) { return static_cast<std::uint64_t>(r.Skip(9)); }, 1, true, 0},
        {"take too many", field, [](ByteReader& r) { return r.Take(10).size(); }, 0, false, 0},
        {"take then read", field,
         [](ByteReader& r) {
             const auto taken = r.Take(2);
             return std::uint64_t{taken[1]} << 8 | r.U8();
         },
         0x0203, true, 6},
        {"bytes past the end", {0x01},
         [](ByteReader& r) {
             std::array<std::uint8_t, 2> out{0xAA, 0xAA};
             r.Bytes(out);
             return std::uint64_t{out[0]};  // untouched
         },
         0xAA, false, 0},
        {"match", {'P', 'D', 'G', '2', 7},
         [](ByteReader& r) {
             const std::array<std::uint8_t, 4> tag{'P', 'D', 'G', '2'};
             return r.Match(tag) ? std::uint64_t{r.U8()} : 0;
         },
         7, true, 0},
        {"mismatch consumes nothing", {'P', 'D', 'G', '3'},
         [](ByteReader& r) {
             const std::array<std::uint8_t, 4> tag{'P', 'D', 'G', '2'};
             return static_cast<std::uint64_t>(r.Match(tag));
         },
         0, true, 4},
    };
    for (const ReadCase& c : cases) {
        ByteReader reader(c.input);
        EXPECT_EQ(c.read(reader), c.value) << c.name;
        EXPECT_EQ(reader.Ok(), c.ok) << c.name;
        EXPECT_EQ(reader.Remaining(), c.remaining) << c.name;
    }
}

TEST(ByteWriter, AppendsLittleEndianFields) {
    Bytes out{0xEE};
    const std::array<std::uint8_t, 2> tail{'o', 'k'};
    ByteWriter(out).U8(0x01).U16(0x0302).U32(0x07060504).U64(0x0F0E0D0C0B0A0908).I16(-2).I32(-1).Bytes(tail);
    const Bytes expected{0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                         0x0E, 0x0F, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'o',  'k'};
    EXPECT_EQ(out, expected);
}

TEST(SpanWriter, FillsTheSpanAndRefusesToRunPast) {
    struct WriteCase {
        std::string name;
        std::size_t size;
        std::function<void(SpanWriter&)> write;
        Bytes expected;  // the whole span afterwards (starts as 0xAA)
        bool ok;
    };
    const std::vector<WriteCase> cases{
        {"fits exactly", 6, [](SpanWriter& w) { w.U16(0x0201).U32(0x06050403); },
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, true},
        {"skip leaves bytes", 4, [](SpanWriter& w) { w.U8(1).Skip(2).U8(4); }, {0x01, 0xAA, 0xAA, 0x04}, true},
        {"u32 into three bytes", 3, [](SpanWriter& w) { w.U32(0x01020304); }, {0xAA, 0xAA, 0xAA}, false},
        {"nothing after a failure", 4, [](SpanWriter& w) { w.U16(0x0201).U64(0).U8(9); }, {0x01, 0x02, 0xAA, 0xAA},
         false},
        {"bytes too long", 2,
         [](SpanWriter& w) {
             const std::array<std::uint8_t, 3> three{1, 2, 3};
             w.Bytes(three);
         },
         {0xAA, 0xAA}, false},
    };
    for (const WriteCase& c : cases) {
        Bytes span(c.size, 0xAA);
        SpanWriter writer(span);
        c.write(writer);
        EXPECT_EQ(span, c.expected) << c.name;
        EXPECT_EQ(writer.Ok(), c.ok) << c.name;
    }
}

TEST(ByteReader, ReadsBackWhatTheWritersWrote) {
    Bytes appended;
    ByteWriter(appended).U64(0x8877665544332211).I16(-300).U32(0xDEADBEEF);
    std::array<std::uint8_t, 14> filled{};
    SpanWriter(filled).U64(0x8877665544332211).I16(-300).U32(0xDEADBEEF);
    EXPECT_TRUE(std::ranges::equal(appended, filled));

    ByteReader reader(filled);
    EXPECT_EQ(reader.U64(), 0x8877665544332211u);
    EXPECT_EQ(reader.I16(), -300);
    EXPECT_EQ(reader.U32(), 0xDEADBEEFu);
    EXPECT_TRUE(reader.Ok());
    EXPECT_EQ(reader.Remaining(), 0u);
}

TEST(LittleEndianTag, IsTheValueAU32ReadGivesForTheBytes) {
    static_assert(LittleEndianTag("KEEP") == 0x5045454B);
    const std::array<std::uint8_t, 4> wire{'N', 'L', 'R', 'V'};
    EXPECT_EQ(ByteReader(wire).U32(), LittleEndianTag("NLRV"));
}

}  // namespace
}  // namespace vorlyn
