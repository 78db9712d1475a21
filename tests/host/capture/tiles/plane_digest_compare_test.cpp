/*
 * Compares viewer digests, a count of exact tiles per row plus a hash over the tile mask, with the
 * host's own tile states. A tile of kind H may show either plane, so a row has a lower and an
 * upper count. A count at a bound settles the row's mask bits and lets the hash decide. A count
 * outside the bounds is a mismatch, and one between them leaves the verdict open.
 */
#include "host/capture/tiles/plane_digest.h"
#include "host/capture/tiles/plane_digest_compare.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorlyn {
namespace {

// Per tile what the host knows after presenting generation 5:
//   E certainly exact, V certainly video (hand-off 4 presented), N never exact,
//   H video-owned hand-off 8 not presented yet, exact pixels may still show.
TilePlaneState E() { return HostTilePlaneState(3, 0, 1, 0); }
TilePlaneState V() { return HostTilePlaneState(3, 4, 1, 2); }
TilePlaneState N() { return HostTilePlaneState(0, 0, 0, 0); }
TilePlaneState H() { return HostTilePlaneState(6, 8, 1, 2); }

// 4 x 2 grid: row 0 = E E V N (exactly 2 exact), row 1 = E H H V (1 to 3 exact).
std::vector<TilePlaneState> Grid() { return {E(), E(), V(), N(), E(), H(), H(), V()}; }

std::uint64_t HashOf(std::vector<std::uint8_t> mask) { return PlaneMaskHash(mask); }

// Both H tiles of row 1 taken as video.
const std::vector<std::uint8_t> kLowerMask = {1, 1, 0, 0, 1, 0, 0, 0};
// Both H tiles of row 1 taken as exact, which lifts its count from 1 to 3.
const std::vector<std::uint8_t> kUpperRow1Mask = {1, 1, 0, 0, 1, 1, 1, 0};

struct CompareCase {
    const char* name;
    std::uint64_t presented;
    std::vector<std::uint8_t> rowCounts;
    std::uint64_t hash;
    PlaneDigestVerdict verdict;
    std::vector<std::uint16_t> repairRows;
};

TEST(ComparePlaneDigestTest, Verdicts) {
    using enum PlaneDigestVerdict;
    // With count 2 in row 1 either H tile could be the exact one, so there is no single mask to
    // hash. A count of 3 in row 0 is impossible whatever row 1 shows, so it decides before the
    // open row does. A wrong hash does not tell which row differs, hence both are selected.
    const CompareCase cases[] = {
        {"counts at lower bounds and matching hash", 5, {2, 1}, HashOf(kLowerMask), Match, {}},
        {"count at upper bound hashes that row's upper bits", 5, {2, 3}, HashOf(kUpperRow1Mask), Match, {}},
        {"count between the bounds", 5, {2, 2}, HashOf(kLowerMask), Indeterminate, {}},
        {"count between bounds but another row out of range", 5, {3, 2}, HashOf(kLowerMask), Mismatch, {0}},
        {"count below the lower bound", 5, {2, 0}, HashOf(kLowerMask), Mismatch, {1}},
        {"both rows out of range", 5, {0, 4}, HashOf(kLowerMask), Mismatch, {0, 1}},
        {"counts in range but hash differs selects every row", 5, {2, 1}, HashOf({0, 1, 1, 0, 1, 0, 0, 0}),
         Mismatch, {0, 1}},
        {"missing byte for an uncertain row", 5, {2}, HashOf(kLowerMask), Indeterminate, {}},
        {"no row bytes at all", 5, {}, HashOf(kLowerMask), Indeterminate, {}},
        // Once the hand-off is presented every tile is certain, so missing bytes do not matter.
        {"missing byte for a certain row", 8, {2}, HashOf(kLowerMask), Match, {}},
        {"surplus row bytes are ignored", 8, {2, 1, 9, 9}, HashOf(kLowerMask), Match, {}},
    };
    const std::vector<TilePlaneState> states = Grid();
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PlaneDigestComparison result = ComparePlaneDigest(states, 4, 2, c.presented, c.hash, c.rowCounts);
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_EQ(result.repairRows, c.repairRows);
    }
}

TEST(ComparePlaneDigestTest, ReportsBoundsPerRowAndUncertainTiles) {
    const PlaneDigestComparison result =
        ComparePlaneDigest(Grid(), 4, 2, 5, HashOf(kLowerMask), std::vector<std::uint8_t>{2, 1});
    EXPECT_EQ(result.expectedExactLow, (std::vector<std::uint16_t>{2, 1}));
    EXPECT_EQ(result.expectedExactHigh, (std::vector<std::uint16_t>{2, 3}));
    EXPECT_EQ(result.uncertainTiles, 2u);
}

TEST(ComparePlaneDigestTest, GridThatDoesNotFitTheStatesIsIndeterminate) {
    const std::vector<std::uint8_t> rows = {2, 1};
    const std::vector<TilePlaneState> states = Grid();
    // The 8 states fit none of these grids: 4 x 3 needs 12, 3 x 2 needs 6, and a zero side gives
    // 0.
    for (const auto& [cols, rowsCount] : {std::pair{4u, 3u}, {3u, 2u}, {0u, 2u}, {4u, 0u}}) {
        const PlaneDigestComparison result = ComparePlaneDigest(states, cols, rowsCount, 5, HashOf(kLowerMask), rows);
        EXPECT_EQ(result.verdict, PlaneDigestVerdict::Indeterminate);
        EXPECT_TRUE(result.repairRows.empty());
        EXPECT_TRUE(result.expectedExactLow.empty());
        EXPECT_EQ(result.uncertainTiles, 0u);
    }
}

// 300 uncertain tiles in one row: a saturated count cannot be pinned to a bound.
TEST(ComparePlaneDigestTest, SaturatedCountOnUncertainRowIsIndeterminate) {
    const std::vector<TilePlaneState> states(300, H());
    const std::vector<std::uint8_t> mask(300, 0);
    const auto result = ComparePlaneDigest(states, 300, 1, 5, PlaneMaskHash(mask), std::vector<std::uint8_t>{255});
    EXPECT_EQ(result.verdict, PlaneDigestVerdict::Indeterminate);
    // The row's bounds are 0 and 300. A count of 0 is below saturation and equals the lower bound,
    // so the all-video mask is hashed and matches.
    const auto low = ComparePlaneDigest(states, 300, 1, 5, PlaneMaskHash(mask), std::vector<std::uint8_t>{0});
    EXPECT_EQ(low.verdict, PlaneDigestVerdict::Match);
}

}  // namespace
}  // namespace vorlyn
