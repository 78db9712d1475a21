/*
 * Checks the pixel helpers of the tile codec: conversion between 32-bit pixels and 4:2:0 YUV,
 * halving and doubling of pictures, mapping a dirty rectangle to tiles, and counting zero rows.
 * Expected values are mostly worked out by hand; the AVX2 conversions are instead compared with
 * the portable forms on the same input. Px packs the pixels that the tests feed in and compare.
 * Many buffers start with a marker value, so a stray write or a missing one shows up in the
 * comparison.
 */
#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/capture/codec/tile_pixels.h"

namespace vorlyn {
namespace {

// Blue sits in the lowest byte and alpha in the highest, so red, Px(0, 0, 255), is 0xFFFF0000.
// Arguments are not masked: one above 255 would spill into the next channel.
constexpr uint32_t Px(uint32_t b, uint32_t g, uint32_t r, uint32_t a = 255) {
    return b | (g << 8) | (r << 16) | (a << 24);
}

uint32_t Channel(uint32_t pixel, int index) { return (pixel >> (8 * index)) & 0xFF; }

// ---- YUV conversion: expected values are worked out by hand from the integer BT.601 formulas.

struct RgbToYuvCase {
    const char* name;
    uint32_t pixel;
    uint8_t y, u, v;
};

class RgbToYuvKnownAnswer : public ::testing::TestWithParam<RgbToYuvCase> {};

TEST_P(RgbToYuvKnownAnswer, FlatBlockGivesExpectedSamples) {
    const RgbToYuvCase& c = GetParam();
    const std::vector<uint32_t> picture(4, c.pixel);
    std::vector<uint8_t> yuv(Yuv420BufferSize(2, 2), 0xAA);
    ASSERT_EQ(yuv.size(), 6u);
    RgbToYuv420(picture.data(), 2, 2, 8, yuv.data());
    EXPECT_EQ(yuv, (std::vector<uint8_t>{c.y, c.y, c.y, c.y, c.u, c.v}));
}

// With the integer form Y = ((66R + 129G + 25B + 128) >> 8) + 16, red gives (16830 + 128) >> 8 =
// 66, so Y = 82, and white gives 56228 >> 8 = 219, so Y = 235. White, black and grey have no
// colour difference, hence U = V = 128.
INSTANTIATE_TEST_SUITE_P(Colours, RgbToYuvKnownAnswer,
                         ::testing::Values(RgbToYuvCase{"white", Px(255, 255, 255), 235, 128, 128},
                                           RgbToYuvCase{"black", Px(0, 0, 0), 16, 128, 128},
                                           RgbToYuvCase{"grey128", Px(128, 128, 128), 126, 128, 128},
                                           RgbToYuvCase{"red", Px(0, 0, 255), 82, 90, 240},
                                           RgbToYuvCase{"green", Px(0, 255, 0), 144, 54, 34},
                                           RgbToYuvCase{"blue", Px(255, 0, 0), 41, 240, 110},
                                           RgbToYuvCase{"alphaIgnored", Px(255, 255, 255, 0), 235, 128, 128}),
                         [](const auto& info) { return std::string(info.param.name); });

struct YuvToRgbCase {
    const char* name;
    uint8_t y, u, v;
    uint32_t pixel;
};

class YuvToRgbKnownAnswer : public ::testing::TestWithParam<YuvToRgbCase> {};

TEST_P(YuvToRgbKnownAnswer, FlatBlockGivesExpectedPixels) {
    const YuvToRgbCase& c = GetParam();
    const std::vector<uint8_t> yuv{c.y, c.y, c.y, c.y, c.u, c.v};
    // The alpha byte 0x12 must turn into 255, because the samples carry no alpha.
    std::vector<uint32_t> picture(4, 0x12345678u);
    Yuv420ToRgb(yuv.data(), 2, 2, picture.data(), 8);
    EXPECT_EQ(picture, std::vector<uint32_t>(4, c.pixel));
}

// For redClampsHigh, red is (298 * 66 + 409 * 112 + 128) >> 8 = 256, cut to 255, while green is
// (19668 + 3800 - 23296 + 128) >> 8 = 1. For negativeClampsLow, red falls below zero and becomes
// 0, and green is (208 * 128 + 128) >> 8 = 104.
INSTANTIATE_TEST_SUITE_P(Samples, YuvToRgbKnownAnswer,
                         ::testing::Values(YuvToRgbCase{"white", 235, 128, 128, Px(255, 255, 255)},
                                           YuvToRgbCase{"black", 16, 128, 128, Px(0, 0, 0)},
                                           YuvToRgbCase{"lumaBelow16IsBlack", 10, 128, 128, Px(0, 0, 0)},
                                           YuvToRgbCase{"grey", 126, 128, 128, Px(128, 128, 128)},
                                           YuvToRgbCase{"redClampsHigh", 82, 90, 240, Px(0, 1, 255)},
                                           YuvToRgbCase{"blue", 41, 240, 110, Px(255, 0, 0)},
                                           YuvToRgbCase{"negativeClampsLow", 16, 128, 0, Px(0, 104, 0)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(YuvConvert, ChromaComesFromTopLeftPixelOfEachBlock) {
    // White top-left, the other three red. Chroma from the white pixel is 128, 128; a mean over
    // the block would give U near 100 and V near 212.
    const std::vector<uint32_t> picture{Px(255, 255, 255), Px(0, 0, 255), Px(0, 0, 255), Px(0, 0, 255)};
    std::vector<uint8_t> yuv(6);
    RgbToYuv420(picture.data(), 2, 2, 8, yuv.data());
    EXPECT_EQ(yuv, (std::vector<uint8_t>{235, 82, 82, 82, 128, 128}));
}

// A 3 x 3 picture: chroma rows of one sample and the V plane 2 bytes after the U plane, so the blue corner's U
// sample lands on the white corner's V sample, exactly as a peer writes and reads it; nothing goes past the
// 17-byte body the format gives the picture.
TEST(YuvConvert, OddSizeFollowsTheFormatsLayoutInsideItsBody) {
    constexpr uint32_t kBlack = Px(0, 0, 0);
    std::vector<uint32_t> picture(9, kBlack);
    picture[0] = Px(255, 255, 255);  // (0, 0)
    picture[2] = Px(0, 0, 255);      // (2, 0) red
    picture[6] = Px(0, 255, 0);      // (0, 2) green
    picture[8] = Px(255, 0, 0);      // (2, 2) blue
    ASSERT_EQ(Yuv420BufferSize(3, 3), 17u);
    // One byte more than the body, so the last marker lies just outside it. The samples end at
    // byte 13, so bytes 14 to 16 of the body keep the marker too.
    std::vector<uint8_t> yuv(18, 0xAA);
    // Order matters where samples share a byte. The red block writes U[1] = 90 and V[1] = 240,
    // then the green block of the next chroma row replaces them with 54 and 34. Likewise U[2] =
    // 240 of the blue block must come after V[0] = 128 of the white one.
    RgbToYuv420(picture.data(), 3, 3, 12, yuv.data());
    const std::vector<uint8_t> expected{235, 16, 82, 16, 16, 16, 144, 16, 41,  // Y
                                        128, 54,                               // U[0] white, U[1] green over red
                                        240, 34, 110,                          // U[2] blue over V[0]; V[1] green, V[2] blue
                                        0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(yuv, expected);

    // Back into rows with 2 pixels of padding that must stay untouched.
    constexpr int kStridePixels = 5;
    std::vector<uint32_t> out(3 * kStridePixels, 0x01020304u);
    Yuv420ToRgb(yuv.data(), 3, 3, out.data(), kStridePixels * 4);
    // The white and red corners are not compared, because later blocks replaced samples of theirs:
    // white now reads V = 240 instead of 128.
    EXPECT_EQ(out[2 * kStridePixels + 2], Px(255, 0, 0)) << "the blue corner reads its own samples";
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(out[row * kStridePixels + 3], 0x01020304u);
        EXPECT_EQ(out[row * kStridePixels + 4], 0x01020304u);
    }
}

// Every index of the layout stays inside the body for all small sizes.
TEST(YuvConvert, WritesStayInsideTheBodyForEverySmallSize) {
    for (int w = 1; w <= 9; ++w) {
        for (int h = 1; h <= 9; ++h) {
            // The colour does not matter, as neither result is compared; the 81 sizes cover each
            // mix of odd and even sides.
            const std::vector<uint32_t> picture(static_cast<std::size_t>(w) * h, Px(10, 200, 90));
            std::vector<uint8_t> yuv(Yuv420BufferSize(w, h));  // exact size: ASan catches a write past it
            RgbToYuv420(picture.data(), w, h, w * 4, yuv.data());
            std::vector<uint32_t> back(picture.size());
            Yuv420ToRgb(yuv.data(), w, h, back.data(), w * 4);
        }
    }
}

// The AVX2 conversions give the portable forms' bytes, also where blocks of 16 and 8 pixels end inside a row, for odd
// sizes whose U and V planes share bytes, on extremes and on buffers that start off any word boundary.
class YuvAvx2Equivalence : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps GoogleTest from running the test body, so the AVX2 functions
    // are not called on a processor without those instructions.
    void SetUp() override {
        if (!HasAvx2Support()) GTEST_SKIP() << "processor without AVX2: only the portable forms run here";
    }

    // Random bytes, or with `extremes` mostly 0 and 255 (clamping and the limits of every formula).
    static std::vector<uint8_t> Bytes(std::size_t count, std::mt19937& random, bool extremes) {
        std::vector<uint8_t> bytes(count);
        for (uint8_t& byte : bytes) {
            // One draw decides the whole byte. With extremes, bits 0 and 1 pick an extreme three
            // times in four and bit 2 chooses 255 or 0; otherwise bits 8 to 15 become the byte.
            // Draw 5 gives 255, draw 3 gives 0.
            const uint32_t draw = random();
            byte = extremes && (draw & 3) != 0 ? ((draw & 4) != 0 ? 255 : 0) : static_cast<uint8_t>(draw >> 8);
        }
        return bytes;
    }
};

TEST_F(YuvAvx2Equivalence, ConversionsMatchPortableBytes) {
    // The fixed seed makes a run repeatable, but the generator is shared, so adding a size or a
    // draw changes the data of the cases after it.
    std::mt19937 random{7};
    std::vector<std::pair<int, int>> sizes;
    // Widths 1 to 40 hit each remainder modulo 16 at least twice, so the tails after full blocks
    // are all covered.
    for (int w = 1; w <= 40; ++w) {
        for (int h = 1; h <= 5; ++h) sizes.emplace_back(w, h);
    }
    sizes.insert(sizes.end(), {{32, 32}, {33, 31}, {47, 9}, {65, 3}, {129, 4}, {255, 3}, {1920, 2}, {17, 64}});
    for (const auto& [w, h] : sizes) {
        for (const bool extremes : {false, true}) {
            const std::size_t offset = random() % 4;         // start off a word boundary
            const int stride = w * 4 + static_cast<int>(random() % 9);  // strides that are not whole pixels
            const std::vector<uint8_t> source = Bytes(offset + static_cast<std::size_t>(stride) * h, random, extremes);
            const auto* pixels = reinterpret_cast<const uint32_t*>(source.data() + offset);
            const std::size_t bodySize = Yuv420BufferSize(w, h);
            // Output starts at byte 1, off any word boundary. Byte 0 stays a marker, so a write in
            // front of the body by one form alone makes the vectors differ.
            std::vector<uint8_t> portable(bodySize + 1, 0xAA);
            std::vector<uint8_t> avx2(bodySize + 1, 0xAA);
            RgbToYuv420Portable(pixels, w, h, stride, portable.data() + 1);
            RgbToYuv420Avx2(pixels, w, h, stride, avx2.data() + 1);
            ASSERT_EQ(avx2, portable) << w << "x" << h << " extremes " << extremes;

            // Any body bytes, also luma below 16 and chroma at 0 and 255.
            const std::vector<uint8_t> body = Bytes(bodySize + 1, random, extremes);
            // Both outputs start from the same fill and are compared whole, offset bytes and row
            // padding included, so one form writing there alone is caught.
            std::vector<uint8_t> rgbPortable(offset + static_cast<std::size_t>(stride) * h, 0x5C);
            std::vector<uint8_t> rgbAvx2(rgbPortable);
            Yuv420ToRgbPortable(body.data() + 1, w, h, reinterpret_cast<uint32_t*>(rgbPortable.data() + offset),
                                stride);
            Yuv420ToRgbAvx2(body.data() + 1, w, h, reinterpret_cast<uint32_t*>(rgbAvx2.data() + offset), stride);
            ASSERT_EQ(rgbAvx2, rgbPortable) << w << "x" << h << " extremes " << extremes;
        }
    }
}

TEST(YuvConvert, EmptySizesWriteNothing) {
    std::vector<uint8_t> yuv(8, 0xAA);
    std::vector<uint32_t> pixels(4, 7);
    // A negative side counts as empty too: no write in either direction, and a body size of 0
    // rather than a huge unsigned value.
    for (auto [w, h] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{-1, 2}}) {
        RgbToYuv420(pixels.data(), w, h, 16, yuv.data());
        Yuv420ToRgb(yuv.data(), w, h, pixels.data(), 16);
        EXPECT_EQ(Yuv420BufferSize(w, h), 0u);
    }
    EXPECT_EQ(yuv, std::vector<uint8_t>(8, 0xAA));
    EXPECT_EQ(pixels, std::vector<uint32_t>(4, 7u));
}

// Flat 2 x 2 blocks of every colour on a grid: limited-range quantisation loses little, and black, white and
// the greys stay close to exact.
TEST(YuvConvert, RoundTripOfFlatBlocksStaysWithinThreeLevels) {
    std::vector<uint32_t> picture(4);
    std::vector<uint8_t> yuv(6);
    std::vector<uint32_t> back(4);
    int worst = 0;
    // Step 15 hits both 0 and 255 and gives 18 values a channel, so 18 * 18 * 18 = 5832 colours.
    for (int r = 0; r <= 255; r += 15) {
        for (int g = 0; g <= 255; g += 15) {
            for (int b = 0; b <= 255; b += 15) {
                const uint32_t pixel = Px(b, g, r);
                picture.assign(4, pixel);
                RgbToYuv420(picture.data(), 2, 2, 8, yuv.data());
                Yuv420ToRgb(yuv.data(), 2, 2, back.data(), 8);
                for (int c = 0; c < 3; ++c) {
                    // Looks at the block's last pixel, while the chroma came from the first. The
                    // casts come before the subtraction because a difference of two uint32_t would
                    // wrap below zero.
                    const int error =
                        std::abs(static_cast<int>(Channel(back[3], c)) - static_cast<int>(Channel(pixel, c)));
                    worst = std::max(worst, error);
                }
                ASSERT_EQ(Channel(back[3], 3), 255u);
            }
        }
    }
    EXPECT_LE(worst, 3);
}

// ---- Scaling

TEST(Downscale2x2, RoundsEachByteOfTheBlockMean) {
    // Each channel has its own sum, so no carry may pass between bytes, and alpha counts as a
    // plain number that does not weight the colours.
    const std::vector<uint32_t> src{Px(0, 10, 200, 255), Px(1, 20, 100, 0), Px(1, 30, 0, 255), Px(1, 41, 51, 5)};
    uint32_t dst = 0;
    Downscale2x2Rgba(src.data(), 2, 2, &dst);
    // blue (0+1+1+1+2)>>2 = 1, green (101+2)>>2 = 25, red (351+2)>>2 = 88, alpha (515+2)>>2 = 129
    EXPECT_EQ(dst, Px(1, 25, 88, 129));
}

TEST(Downscale2x2, IgnoresOddLastColumnAndRow) {
    // 3 x 3: only the top-left 2 x 2 block counts.
    std::vector<uint32_t> src(9, Px(255, 255, 255, 255));
    // At width 3 these indices are columns 0 and 1 of the first two rows; any white mixed in from
    // outside would raise the mean.
    src[0] = src[1] = src[3] = src[4] = Px(4, 8, 12, 16);
    std::vector<uint32_t> dst(2, 0xDEADBEEFu);
    Downscale2x2Rgba(src.data(), 3, 3, dst.data());
    EXPECT_EQ(dst[0], Px(4, 8, 12, 16));
    EXPECT_EQ(dst[1], 0xDEADBEEFu);
}

TEST(Downscale2x2, LeavesDestinationUntouchedBelowTwoByTwo) {
    const std::vector<uint32_t> src(8, Px(9, 9, 9));
    for (auto [w, h] : {std::pair{1, 8}, std::pair{8, 1}, std::pair{0, 0}}) {
        uint32_t dst = 0xDEADBEEFu;
        Downscale2x2Rgba(src.data(), w, h, &dst);
        EXPECT_EQ(dst, 0xDEADBEEFu) << w << "x" << h;
    }
}

// 2 x 2 source doubled by hand into 5 x 5: column 4 and row 4 repeat, the odd last column and row average with
// themselves (clamped neighbour).
TEST(Upsample2x, MatchesHandWorkedPictureAndRepeatsEdges) {
    const std::vector<uint32_t> src{Px(0, 10, 200, 255), Px(3, 20, 100, 0), Px(8, 30, 0, 255), Px(1, 40, 51, 5)};
    // Column 1 is the rounded-up mean of two neighbours: blue (0 + 3 + 1) >> 1 = 2, alpha (255 + 0
    // + 1) >> 1 = 128.
    const uint32_t row0[5] = {Px(0, 10, 200, 255), Px(2, 15, 150, 128), Px(3, 20, 100, 0), Px(3, 20, 100, 0),
                              Px(3, 20, 100, 0)};
    // Column 1 here is the rounded mean of all four source pixels: blue (12 + 2) >> 2 = 3, green
    // (100 + 2) >> 2 = 25, red (351 + 2) >> 2 = 88, alpha (515 + 2) >> 2 = 129.
    const uint32_t row1[5] = {Px(4, 20, 100, 255), Px(3, 25, 88, 129), Px(2, 30, 76, 3), Px(2, 30, 76, 3),
                              Px(2, 30, 76, 3)};
    const uint32_t row2[5] = {Px(8, 30, 0, 255), Px(5, 35, 26, 130), Px(1, 40, 51, 5), Px(1, 40, 51, 5),
                              Px(1, 40, 51, 5)};
    const uint32_t* expected[5] = {row0, row1, row2, row2, row2};

    // One table serves the three sizes, since a smaller destination just cuts columns and rows
    // off: 5 goes past the doubled picture, 4 is the exact double, and 3 ends half way through a
    // source pixel.
    for (int size : {5, 4, 3}) {
        std::vector<uint32_t> dst(size * size + 1, 0xDEADBEEFu);
        Upsample2xRgba(src.data(), 2, 2, dst.data(), size, size);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                EXPECT_EQ(dst[y * size + x], expected[y][x]) << "size " << size << " at " << x << "," << y;
            }
        }
        EXPECT_EQ(dst.back(), 0xDEADBEEFu) << "size " << size;
    }
}

TEST(Upsample2x, WideDestinationRepeatsLastPixelOfEachRow) {
    // 3 x 1 source into 8 x 3: columns 6 and 7 repeat column 5, rows 1 and 2 repeat row 0's doubled row.
    const std::vector<uint32_t> src{Px(0, 0, 0, 0), Px(100, 50, 20, 10), Px(200, 150, 21, 30)};
    std::vector<uint32_t> dst(8 * 3);
    Upsample2xRgba(src.data(), 3, 1, dst.data(), 8, 3);
    // Odd columns are rounded means, such as red (20 + 21 + 1) >> 1 = 21 in column 3. With a
    // single source row there is nothing below to mix in, so row 1 must equal row 0.
    const std::vector<uint32_t> row{Px(0, 0, 0, 0),        Px(50, 25, 10, 5),     Px(100, 50, 20, 10),
                                    Px(150, 100, 21, 20),  Px(200, 150, 21, 30),  Px(200, 150, 21, 30),
                                    Px(200, 150, 21, 30),  Px(200, 150, 21, 30)};
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(std::vector<uint32_t>(dst.begin() + 8 * y, dst.begin() + 8 * (y + 1)), row) << "row " << y;
    }
}

TEST(Upsample2x, UndoesDownscaleOnFlatPicture) {
    const std::vector<uint32_t> src(6 * 4, Px(17, 99, 201, 255));
    std::vector<uint32_t> half(3 * 2);
    std::vector<uint32_t> full(6 * 4);
    // On a flat picture each mean equals its inputs, so the pair is exact; detail inside a 2 x 2
    // block would be lost by the halving.
    Downscale2x2Rgba(src.data(), 6, 4, half.data());
    Upsample2xRgba(half.data(), 3, 2, full.data(), 6, 4);
    EXPECT_EQ(full, src);
}

// ---- Tile grid

struct TileRangeCase {
    const char* name;
    int left, top, right, bottom, tileSize, tilesX, tilesY, width, height;
    bool ok;
    TileBox box;
};

class DirtyRectToTileRangeTest : public ::testing::TestWithParam<TileRangeCase> {};

TEST_P(DirtyRectToTileRangeTest, GivesTouchedTiles) {
    const TileRangeCase& c = GetParam();
    TileBox box;
    ASSERT_EQ(DirtyRectToTileRange(c.left, c.top, c.right, c.bottom, c.tileSize, c.tilesX, c.tilesY, c.width,
                                   c.height, box),
              c.ok);
    if (!c.ok) return;
    EXPECT_EQ(box.firstCol, c.box.firstCol);
    EXPECT_EQ(box.lastCol, c.box.lastCol);
    EXPECT_EQ(box.firstRow, c.box.firstRow);
    EXPECT_EQ(box.lastRow, c.box.lastRow);
}

// The last index comes from the exclusive edge minus one: right 33 gives 32 / 32 = column 1, right
// 32 gives 31 / 32 = column 0. clippedToCanvas first cuts to 1920 x 1080, so 1919 / 32 = 59 and
// 1079 / 32 = 33. cappedToGrid would reach column 59 but stops at 9; beyondGrid starts at 640 / 32
// = 20, past its 10 columns, and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirtyRectToTileRangeTest,
    ::testing::Values(TileRangeCase{"oneColumnPastTheEdge", 0, 0, 33, 1, 32, 60, 34, 1920, 1080, true, {0, 1, 0, 0}},
                      TileRangeCase{"exclusiveRightEdge", -5, -5, 32, 32, 32, 60, 34, 1920, 1080, true, {0, 0, 0, 0}},
                      TileRangeCase{"secondTile", 32, 0, 64, 32, 32, 60, 34, 1920, 1080, true, {1, 1, 0, 0}},
                      TileRangeCase{"clippedToCanvas", 1900, 1070, 2000, 1200, 32, 60, 34, 1920, 1080, true,
                                    {59, 59, 33, 33}},
                      TileRangeCase{"cappedToGrid", 0, 0, 1920, 1080, 32, 10, 34, 1920, 1080, true, {0, 9, 0, 33}},
                      TileRangeCase{"leftOfCanvas", -10, 0, 0, 5, 32, 60, 34, 1920, 1080, false, {}},
                      TileRangeCase{"aboveCanvas", 5, -20, 10, 0, 32, 60, 34, 1920, 1080, false, {}},
                      TileRangeCase{"rightOfCanvas", 1920, 0, 1930, 5, 32, 60, 34, 1920, 1080, false, {}},
                      TileRangeCase{"beyondGrid", 640, 0, 700, 5, 32, 10, 34, 1920, 1080, false, {}},
                      TileRangeCase{"zeroTileSize", 0, 0, 10, 10, 0, 60, 34, 1920, 1080, false, {}},
                      TileRangeCase{"noColumns", 0, 0, 10, 10, 32, 0, 34, 1920, 1080, false, {}},
                      TileRangeCase{"noRows", 0, 0, 10, 10, 32, 60, 0, 1920, 1080, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CountZeroRows, CountsRowsWhosePixelsAreAllZero) {
    constexpr int kWidth = 7;
    constexpr int kHeight = 20;
    std::vector<uint32_t> frame(kWidth * kHeight, Px(1, 2, 3));
    std::fill(frame.begin(), frame.begin() + 10 * kWidth, 0u);
    EXPECT_EQ(CountZeroRows(frame.data(), kWidth, kHeight), 10);

    frame[3 * kWidth + kWidth - 1] = 0xFF000000u;  // alpha alone makes a row non-zero
    // Row 3 drops out and row 19 joins, so the count stays 10 and shows that zero rows need not be
    // contiguous or at the top.
    std::fill(frame.begin() + 19 * kWidth, frame.end(), 0u);
    EXPECT_EQ(CountZeroRows(frame.data(), kWidth, kHeight), 10);
}

TEST(CountZeroRows, EmptyInputsGiveZero) {
    const std::vector<uint32_t> frame(4, 0u);
    EXPECT_EQ(CountZeroRows(nullptr, 2, 2), 0);
    EXPECT_EQ(CountZeroRows(frame.data(), 0, 2), 0);
    EXPECT_EQ(CountZeroRows(frame.data(), 2, 0), 0);
}

}  // namespace
}  // namespace vorlyn
