#include "host/capture/codec/plane_trace.h"
#include "host/capture/tiles/plane_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlyn {
namespace {

TEST(PlaneDigestHeaderTest, RoundTripsEveryField) {
    const PlaneDigestWatermarkedHeader header{.cols = 60,
                                              .rows = 34,
                                              .presentedGeneration = 0x0102030405060708ULL,
                                              .digestHash = 0xcbf29ce484222325ULL,
                                              .watermark = 77,
                                              .rowCount = 34,
                                              .traceMarker = kPlaneDigestTraceMarker};
    const auto bytes = SerializePlaneDigestHeader(header);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "PDG2");
    EXPECT_EQ(bytes[4], 60);  // little-endian cols
    EXPECT_EQ(bytes[8], 0x08);
    EXPECT_EQ(bytes[34], 0xA6);
    EXPECT_EQ(bytes[35], 0xD1);
    EXPECT_EQ(ParsePlaneDigestHeader(bytes), header);
}

TEST(PlaneDigestHeaderTest, RejectsShortInputWrongTagAndTooManyRows) {
    PlaneDigestWatermarkedHeader header{.cols = 1, .rows = 256, .rowCount = kMaxPlaneDigestRows};
    auto bytes = SerializePlaneDigestHeader(header);
    ASSERT_TRUE(ParsePlaneDigestHeader(bytes).has_value());

    EXPECT_FALSE(ParsePlaneDigestHeader(std::span(bytes).first(35)).has_value());
    EXPECT_FALSE(ParsePlaneDigestHeader({}).has_value());

    header.rowCount = kMaxPlaneDigestRows + 1;
    EXPECT_FALSE(ParsePlaneDigestHeader(SerializePlaneDigestHeader(header)).has_value());
    header.rowCount = 0xFFFF;
    EXPECT_FALSE(ParsePlaneDigestHeader(SerializePlaneDigestHeader(header)).has_value());

    header.rowCount = 3;
    bytes = SerializePlaneDigestHeader(header);
    bytes[3] = 'G';  // legacy tag
    EXPECT_FALSE(ParsePlaneDigestHeader(bytes).has_value());
}

TEST(PlaneDigestHeaderTest, MaskHashIsFnv1a64) {
    const std::uint8_t letterA[] = {'a'};
    EXPECT_EQ(PlaneMaskHash(letterA), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(PlaneMaskHash({}), 0xcbf29ce484222325ULL);
}

TEST(PlaneTraceTilesTest, ParsesPairsAndSkipsBadEntries) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> tiles;
    };
    const Case cases[] = {
        {"", {}},
        {"3,4", {{3, 4}}},
        {"3,4;10,0", {{3, 4}, {10, 0}}},
        {"1,2;x,3;4;-1,2;+3,4;5,6,7;;8,9; 7,7", {{1, 2}, {8, 9}}},
        {"99999999999,1;2,3", {{2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParsePlaneTraceTiles(c.text), c.tiles);
    }
}

TEST(PlaneTraceTilesTest, KeepsAtMost32Entries) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += std::to_string(i) + ",1;";
    }
    const auto tiles = ParsePlaneTraceTiles(text);
    ASSERT_EQ(tiles.size(), kMaxPlaneTraceTiles);
    EXPECT_EQ(tiles.back(), std::pair(31u, 1u));
}

}  // namespace
}  // namespace vorlyn
