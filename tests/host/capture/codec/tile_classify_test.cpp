/*
 * Checks the pixel routines that compare two tiles, look for sharp edges, count colours and build
 * a palette of up to 256 entries. Hand-made tiles with known answers come first and pin down the
 * limits, the treatment of alpha and empty regions. The last part feeds random pixels to the
 * portable and the AVX2 forms and demands equal results, with the portable form as the reference.
 * Those tests sit behind a fixture that skips them on processors without AVX2.
 */
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "host/capture/codec/tile_pixels.h"

namespace vorlyn {
namespace {

// Blue takes the lowest byte, so Bgra(1, 2, 3) is 0xFF030201. Each argument must stay within 0 to
// 255, or it spills into the next channel.
constexpr uint32_t Bgra(uint32_t b, uint32_t g, uint32_t r, uint32_t a = 255) {
    return b | (g << 8) | (r << 16) | (a << 24);
}

constexpr int kTile = 32;
constexpr int kTileStride = kTile * 4;

// A distinct opaque colour per number.
uint32_t NumberedColour(uint32_t n) { return Bgra(n & 0xFF, (n >> 8) & 0xFF, 77); }

// Colours repeat in number order, so colour n first appears at pixel n. With 257 colours the last
// new one comes at pixel 256, and pixel 257 is colour 0 again. The count must lie between 1 and
// 1024: zero would divide by zero, and the tile has room for no more than 1024.
std::vector<uint32_t> TileOfColours(uint32_t colourCount) {
    std::vector<uint32_t> tile(kTile * kTile);
    for (uint32_t i = 0; i < tile.size(); ++i) tile[i] = NumberedColour(i % colourCount);
    return tile;
}

// ---- Comparison

TEST(SimdTileDiffersRgb, AlphaOnlyDifferencesCompareEqual) {
    std::vector<uint32_t> a(kTile * kTile, Bgra(10, 20, 30, 255));
    std::vector<uint32_t> b(kTile * kTile, Bgra(10, 20, 30, 0));
    EXPECT_FALSE(SimdTileDiffersRgb(a.data(), b.data(), kTileStride, kTile, kTile));
    EXPECT_FALSE(SimdTileDiffersRgbPortable(a.data(), b.data(), kTileStride, kTile, kTile));
}

// Every channel and every position class: the 4- or 8-wide body, the remainder columns, the last row.
TEST(SimdTileDiffersRgb, FindsSingleChannelDifferenceAnywhere) {
    for (int width : {1, 3, 4, 7, 8, 13, 32}) {
        for (int height : {1, 2, 32}) {
            std::vector<uint32_t> a(kTile * kTile, Bgra(1, 2, 3));
            for (int channel = 0; channel < 3; ++channel) {
                for (int pos = 0; pos < width * height; ++pos) {
                    std::vector<uint32_t> b = a;
                    // Position counts through the region while the index counts through full
                    // 32-pixel rows: at width 13, position 20 is row 1, column 7, index 39.
                    // Flipping the lowest bit changes the channel by just 1, the smallest
                    // difference there is.
                    b[(pos / width) * kTile + pos % width] ^= 1u << (8 * channel);
                    ASSERT_TRUE(SimdTileDiffersRgb(a.data(), b.data(), kTileStride, width, height))
                        << width << "x" << height << " channel " << channel << " pos " << pos;
                    ASSERT_TRUE(SimdTileDiffersRgbPortable(a.data(), b.data(), kTileStride, width, height));
                }
            }
            // A difference just outside the region is not looked at.
            std::vector<uint32_t> b = a;
            // These two pixels are the first to the right of row 0 and the first below the region.
            // At 32 by 32 neither exists inside the tile, and the check compares two equal tiles.
            if (width < kTile) b[width] ^= 0xFF;
            if (height < kTile) b[height * kTile] ^= 0xFF;
            EXPECT_FALSE(SimdTileDiffersRgb(a.data(), b.data(), kTileStride, width, height)) << width << "x" << height;
        }
    }
}

TEST(SimdTileDiffersRgb, EmptyRegionNeverDiffers) {
    // The two buffers differ in every bit, so a result of false can come only from the region
    // having no rows or no columns.
    const std::vector<uint32_t> a(4, 0u);
    const std::vector<uint32_t> b(4, 0xFFFFFFFFu);
    EXPECT_FALSE(SimdTileDiffersRgb(a.data(), b.data(), 16, 4, 0));
    EXPECT_FALSE(SimdTileDiffersRgb(a.data(), b.data(), 16, 0, 1));
}

// ---- Sharp edges

struct SharpEdgeCase {
    // Used as the test's name suffix, so it must be unique within the suite and made of letters
    // and digits.
    const char* name;
    int width, height;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    uint32_t (*pixel)(int x, int y);
    bool sharp;
};

class TileHasSharpEdgesTest : public ::testing::TestWithParam<SharpEdgeCase> {};

TEST_P(TileHasSharpEdgesTest, CountsStrongNeighbourDifferences) {
    const SharpEdgeCase& c = GetParam();
    // Pixels outside the region stay 0 and act as a trap. In the case of width 12, pixel 11 has
    // red 40 and pixel 12 is 0, so reading one column too far would add a twelfth edge and flip
    // the expected answer.
    std::vector<uint32_t> tile(kTile * kTile, 0u);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) tile[y * kTile + x] = c.pixel(x, y);
    }
    EXPECT_EQ(TileHasSharpEdges(tile.data(), kTileStride, c.width, c.height), c.sharp);
}

// Two limits are pinned from both sides. A neighbour pair counts once its channel differences add
// up to 40: steps of 13 + 13 + 13 = 39 do not count, 14 + 13 + 13 = 40 do, and both rows hold 15
// such pairs. A tile is sharp once it has 12 counted pairs.
INSTANTIATE_TEST_SUITE_P(
    Tiles, TileHasSharpEdgesTest,
    ::testing::Values(
        SharpEdgeCase{"verticalLine", 32, 32, [](int x, int) { return x == 10 ? Bgra(255, 255, 255) : Bgra(0, 0, 0); },
                      true},
        // Neighbours differ by 10 per channel (30 in all) sideways and diagonally: no edge.
        SharpEdgeCase{"gentleGradient", 20, 32,
                      [](int x, int) { return Bgra(10 * x, 10 * x, 10 * x); }, false},
        SharpEdgeCase{"stepJustBelowThreshold", 16, 1, [](int x, int) { return Bgra(13 * x, 13 * x, 13 * x); }, false},
        SharpEdgeCase{"stepAtThreshold", 16, 1, [](int x, int) { return Bgra(14 * x, 13 * x, 13 * x); }, true},
        // One row of alternating pixels: width 12 holds 11 edges, width 13 the 12th.
        SharpEdgeCase{"elevenEdges", 12, 1, [](int x, int) { return (x & 1) ? Bgra(0, 0, 40) : Bgra(0, 0, 0); }, false},
        SharpEdgeCase{"twelveEdges", 13, 1, [](int x, int) { return (x & 1) ? Bgra(0, 0, 40) : Bgra(0, 0, 0); }, true},
        // One column: each row's first pixel is compared with the pixel above.
        SharpEdgeCase{"columnElevenEdges", 1, 12, [](int, int y) { return (y & 1) ? Bgra(40, 0, 0) : Bgra(0, 0, 0); },
                      false},
        SharpEdgeCase{"columnTwelveEdges", 1, 13, [](int, int y) { return (y & 1) ? Bgra(40, 0, 0) : Bgra(0, 0, 0); },
                      true},
        // An isolated dot makes 6 edges: with its left, upper and upper-left neighbours, and as the left, upper and
        // upper-left neighbour of three others. Two dots reach 12 only when diagonal pairs count.
        SharpEdgeCase{"oneDot", 32, 32, [](int x, int y) { return x == 5 && y == 5 ? Bgra(0, 0, 90) : Bgra(0, 0, 0); },
                      false},
        SharpEdgeCase{"twoDots", 32, 32,
                      [](int x, int y) { return (x == 5 && y == 5) || (x == 20 && y == 20) ? Bgra(0, 0, 90) : 0u; },
                      true},
        // Alpha plays no part.
        SharpEdgeCase{"alphaOnly", 32, 32, [](int x, int) { return Bgra(9, 9, 9, (x & 1) ? 255 : 0); }, false},
        SharpEdgeCase{"empty", 0, 32, [](int, int) { return 0u; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Colour counting

struct ColourCountCase {
    const char* name;
    uint32_t colours;
    int maxColors;
    // The expected answer: true when the number of distinct colours is no larger than maxColors.
    bool atMost;
};

class TileColorCountAtMostTest : public ::testing::TestWithParam<ColourCountCase> {};

TEST_P(TileColorCountAtMostTest, ComparesDistinctColoursWithLimit) {
    const ColourCountCase& c = GetParam();
    const std::vector<uint32_t> tile = TileOfColours(c.colours);
    EXPECT_EQ(TileColorCountAtMost(tile.data(), kTileStride, kTile, kTile, c.maxColors), c.atMost);
}

// The pair 128 and 129 brackets the limit itself. With 1024 colours each pixel has its own, the
// most a tile can hold, and a limit of 0 turns away even a single colour.
INSTANTIATE_TEST_SUITE_P(Tiles, TileColorCountAtMostTest,
                         ::testing::Values(ColourCountCase{"exactly128", 128, 128, true},
                                           ColourCountCase{"129Of128", 129, 128, false},
                                           ColourCountCase{"oneColour", 1, 1, true},
                                           ColourCountCase{"noneAllowed", 1, 0, false},
                                           ColourCountCase{"allDistinctWithinLimit", 1024, 1024, true},
                                           ColourCountCase{"allDistinctOverLargeLimit", 1024, 600, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TileColorCountAtMost, IgnoresAlphaAndEmptyTileHasNoColours) {
    std::vector<uint32_t> tile(kTile * kTile);
    // Alpha runs through 256 values while the other channels stay fixed, so a count that included
    // alpha would far exceed the limit of 1 used below.
    for (int i = 0; i < kTile * kTile; ++i) tile[i] = Bgra(5, 6, 7, i & 0xFF);
    EXPECT_TRUE(TileColorCountAtMost(tile.data(), kTileStride, kTile, kTile, 1));
    EXPECT_TRUE(TileColorCountAtMost(tile.data(), kTileStride, 0, kTile, 0));
}

// ---- Palette

TEST(TryBuildPalette256, BuildsPaletteInFirstSeenOrderWithOpaqueColours) {
    std::vector<uint32_t> tile(kTile * kTile, Bgra(1, 1, 1, 0));  // alpha 0 becomes 0xFF
    // Pixel 5 introduces the second colour and pixel 40 the third. The last pixel repeats the
    // colour of pixel 5 and must get its index, not a new entry.
    tile[5] = Bgra(9, 8, 7, 3);
    tile[kTile * 31 + 31] = Bgra(9, 8, 7, 200);  // same colour, other alpha
    tile[40] = Bgra(2, 2, 2);
    std::vector<uint32_t> palette(256, 0u);
    // The fill value matches none of the expected indices 0, 1 and 2, so a pixel left unwritten is
    // noticed.
    std::vector<uint8_t> indices(kTile * kTile, 0xEE);
    uint32_t count = 0;
    ASSERT_TRUE(TryBuildPalette256(tile.data(), kTileStride, palette.data(), indices.data(), count));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(palette[0], Bgra(1, 1, 1));
    EXPECT_EQ(palette[1], Bgra(9, 8, 7));
    EXPECT_EQ(palette[2], Bgra(2, 2, 2));
    for (int i = 0; i < kTile * kTile; ++i) {
        const uint8_t want = (i == 5 || i == kTile * kTile - 1) ? 1 : (i == 40 ? 2 : 0);
        ASSERT_EQ(indices[i], want) << "pixel " << i;
    }
}

TEST(TryBuildPalette256, AcceptsExactly256ColoursAndRejects257) {
    std::vector<uint32_t> palette(256);
    std::vector<uint8_t> indices(kTile * kTile);
    uint32_t count = 0;
    // Index 255 is the largest a byte can hold, so 256 colours is the most this palette can
    // address. Colours come in number order here, which is why entry i must be colour i.
    const std::vector<uint32_t> full = TileOfColours(256);
    ASSERT_TRUE(TryBuildPalette256(full.data(), kTileStride, palette.data(), indices.data(), count));
    EXPECT_EQ(count, 256u);
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(palette[i], NumberedColour(i));
    for (int i = 0; i < kTile * kTile; ++i) ASSERT_EQ(indices[i], i % 256);

    const std::vector<uint32_t> over = TileOfColours(257);
    EXPECT_FALSE(TryBuildPalette256(over.data(), kTileStride, palette.data(), indices.data(), count));
    EXPECT_FALSE(TryBuildPalette256Portable(over.data(), kTileStride, palette.data(), indices.data(), count));
}

// ---- Processor selection and the AVX2 forms

TEST(HasAvx2Support, AgreesWithCompilerCpuDetection) {
#if defined(__x86_64__)
    // The builtin returns some nonzero number for yes, not necessarily 1, hence the comparison
    // with 0.
    EXPECT_EQ(HasAvx2Support(), __builtin_cpu_supports("avx2") != 0);
#else
    EXPECT_FALSE(HasAvx2Support());
#endif
}

class Avx2Equivalence : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so no AVX2 instruction is
        // reached on a processor that would fault on it.
        if (!HasAvx2Support()) GTEST_SKIP() << "processor without AVX2: only the portable forms run here";
    }

    // Each test gets a new fixture and so the same number sequence, whatever other tests ran
    // before it. A failing round can be repeated.
    std::mt19937 random_{20261213};
};

// Tiles cut from the bottom-right corner of an odd-sized canvas end exactly at the buffer's end, so any read past
// a row's last pixel shows up under AddressSanitizer.
TEST_F(Avx2Equivalence, TileDifferenceMatchesPortableOnRandomAndEdgeTiles) {
    constexpr int kCanvasW = 45;
    constexpr int kCanvasH = 37;
    constexpr int kStride = kCanvasW * 4;
    std::vector<uint32_t> a(kCanvasW * kCanvasH);
    for (int round = 0; round < 4000; ++round) {
        for (auto& p : a) p = random_();
        std::vector<uint32_t> b = a;
        const int width = 1 + static_cast<int>(random_() % 32);
        const int height = 1 + static_cast<int>(random_() % 32);
        const int left = kCanvasW - width;
        const int top = kCanvasH - height;
        switch (round % 4) {
            case 0: break;  // identical
            // Flips alpha alone, which must not count as a difference. The row and column draws
            // may happen in either order, but both land inside the tile.
            case 1: b[(top + random_() % height) * kCanvasW + left + random_() % width] ^= 0xFF000000u; break;
            case 2: b[(top + random_() % height) * kCanvasW + left + random_() % width] ^= 1u << (random_() % 24);
                    break;
            // Every tile ends at the canvas corner, so this pixel belongs to each of them whatever
            // its size.
            default: b[kCanvasW * kCanvasH - 1] ^= 0x00010000u; break;  // the very last pixel
        }
        const uint32_t* tileA = a.data() + top * kCanvasW + left;
        const uint32_t* tileB = b.data() + top * kCanvasW + left;
        ASSERT_EQ(SimdTileDiffersRgbAvx2(tileA, tileB, kStride, width, height),
                  SimdTileDiffersRgbPortable(tileA, tileB, kStride, width, height))
            << "round " << round << " " << width << "x" << height;
    }
}

TEST_F(Avx2Equivalence, PaletteMatchesPortableOnRunsFewColoursAndOverflow) {
    constexpr int kCanvasW = 41;  // tile at the right edge, stride wider than the tile
    constexpr int kStride = kCanvasW * 4;
    std::vector<uint32_t> canvas(kCanvasW * kTile);
    // The tile starts at column 9 of 41, so its last row ends exactly where the buffer ends.
    const uint32_t* tile = canvas.data() + (kCanvasW - kTile);
    int rejected = 0;
    for (int round = 0; round < 600; ++round) {
        // Colour pools from 1 to 300 colours; runs of equal pixels (none every sixth round), alpha noise.
        const uint32_t poolSize = 1 + round % 300;
        std::vector<uint32_t> pool(poolSize);
        for (auto& c : pool) c = random_() & 0x00FFFFFFu;
        uint32_t current = pool[0];
        for (auto& p : canvas) {
            if (random_() % (1 + round % 6) == 0) current = pool[random_() % poolSize];
            // Half the pixels are opaque and the others get random alpha, so equal colours often
            // differ as whole 32-bit words.
            p = current | ((random_() & 1) ? 0xFF000000u : (random_() & 0xFF000000u));
        }
        std::vector<uint32_t> palettePortable(256, 0u), paletteAvx2(256, 0u);
        std::vector<uint8_t> indicesPortable(kTile * kTile, 0u), indicesAvx2(kTile * kTile, 0u);
        uint32_t countPortable = 0;
        uint32_t countAvx2 = 0;
        const bool okPortable =
            TryBuildPalette256Portable(tile, kStride, palettePortable.data(), indicesPortable.data(), countPortable);
        const bool okAvx2 = TryBuildPalette256Avx2(tile, kStride, paletteAvx2.data(), indicesAvx2.data(), countAvx2);
        ASSERT_EQ(okAvx2, okPortable) << "round " << round;
        // On a refusal only the count is checked; the contents of palette and indices are not
        // compared.
        if (!okPortable) {
            EXPECT_EQ(countAvx2, 0u);
            ++rejected;
            continue;
        }
        ASSERT_EQ(countAvx2, countPortable) << "round " << round;
        ASSERT_EQ(paletteAvx2, palettePortable) << "round " << round;
        ASSERT_EQ(indicesAvx2, indicesPortable) << "round " << round;
    }
    // Only pools of 257 to 300 colours can overflow the palette. That is 44 sizes, each met twice
    // in 600 rounds, so at most 88 rounds are refused.
    EXPECT_GT(rejected, 0) << "the rounds should include tiles of more than 256 colours";
    EXPECT_LT(rejected, 300);
}

TEST_F(Avx2Equivalence, PaletteOf256And257ColoursMatchesPortable) {
    for (uint32_t colours : {256u, 257u}) {
        const std::vector<uint32_t> tile = TileOfColours(colours);
        std::vector<uint32_t> palette(256);
        std::vector<uint8_t> indices(kTile * kTile);
        // Starts at a value that neither outcome expects, so a count that was not written shows up
        // in both cases.
        uint32_t count = 99;
        EXPECT_EQ(TryBuildPalette256Avx2(tile.data(), kTileStride, palette.data(), indices.data(), count),
                  colours == 256);
        EXPECT_EQ(count, colours == 256 ? 256u : 0u);
    }
}

}  // namespace
}  // namespace vorlyn
