/*
 * Pins PlaneMaskHash to known FNV-1a results and checks how the tile list for plane traces is
 * parsed and capped.
 */
#include "host/capture/codec/plane_trace.h"
#include "host/capture/tiles/plane_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlyn {
namespace {

TEST(PlaneDigestHeaderTest, MaskHashIsFnv1a64) {
    const std::uint8_t letterA[] = {'a'};
    EXPECT_EQ(PlaneMaskHash(letterA), 0xaf63dc4c8601ec8cULL);
    // With no bytes to mix in, the hash stays at the FNV offset basis.
    EXPECT_EQ(PlaneMaskHash({}), 0xcbf29ce484222325ULL);
}

TEST(PlaneTraceTilesTest, ParsesPairsAndSkipsBadEntries) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> tiles;
    };
    // A sign, a third number, a leading space or a value beyond 32 bits costs only the entry it
    // stands in, not its neighbours.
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
