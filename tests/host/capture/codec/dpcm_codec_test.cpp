/*
 * Checks a tile codec that stores the first pixel as a header and the other pixels as LZ4-packed
 * differences from a neighbouring pixel. Generated pictures go through the encoder and decoder,
 * and the result is compared with the source when lossless, or with an independent model of the
 * quantiser when not. Small tiles worked out by hand pin the byte layout. The remaining tests
 * probe argument limits and damaged records, using exact buffer sizes, sentinel bytes and fixed
 * random seeds so that failures repeat.
 */
#include "host/capture/codec/dpcm_codec.h"

#include <lz4.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vorlyn::codec::DpcmCodec;

constexpr int kBytesPerPixel = 4;

// The patterns load the codec differently: Random gives large differences that hardly compress,
// Flat gives none at all, Gradient has regular steps with jumps at the wrap, and Noisy has mostly
// small differences.
enum class Pattern { Random, Flat, Gradient, Noisy };

std::string PatternName(Pattern pattern) {
    switch (pattern) {
        case Pattern::Random: return "Random";
        case Pattern::Flat: return "Flat";
        case Pattern::Gradient: return "Gradient";
        case Pattern::Noisy: return "Noisy";
    }
    return "?";
}

// A BGRA picture with padding after each row, so a codec that ignores the stride shows up.
struct Picture {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> bytes;

    // A 32 pixel row takes 32 * 4 + 12 = 140 bytes by default. The filler is the same in every
    // picture, so two pictures with equal strides can be compared whole, padding included.
    Picture(int w, int h, int padding = 12) : width(w), height(h), stride(w * kBytesPerPixel + padding) {
        bytes.assign(static_cast<std::size_t>(stride) * h, 0xCD);
    }
    std::uint8_t* At(int x, int y) { return bytes.data() + static_cast<std::size_t>(y) * stride + x * kBytesPerPixel; }
    const std::uint8_t* At(int x, int y) const {
        return bytes.data() + static_cast<std::size_t>(y) * stride + x * kBytesPerPixel;
    }
};

Picture MakePicture(int w, int h, Pattern pattern, std::uint32_t seed) {
    Picture picture(w, h);
    // The seed fixes the whole picture, so a failing case can be rebuilt from its size, pattern
    // and seed.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* pixel = picture.At(x, y);
            for (int c = 0; c < 3; ++c) {
                int value = 0;
                switch (pattern) {
                    case Pattern::Random: value = byte(rng); break;
                    // Channels get 40, 110 and 180, so swapped channels would show even in a flat
                    // tile.
                    case Pattern::Flat: value = 40 + 70 * c; break;
                    // The sum can pass 255 and wrap: x = 63, y = 15, c = 2 gives 397, stored as
                    // 141. That puts sharp edges into an otherwise smooth picture.
                    case Pattern::Gradient: value = (x * 4 + y * 3 + c * 50) % 256; break;
                    // The noise grows by channel, up to 6, 12 and 18 either way, so the three
                    // planes differ in character.
                    case Pattern::Noisy: value = std::clamp(128 + x * 2 - y + noise(rng) * (c + 1), 0, 255); break;
                }
                pixel[c] = static_cast<std::uint8_t>(value);
            }
            pixel[3] = static_cast<std::uint8_t>(byte(rng));  // alpha is not coded
        }
    }
    return picture;
}

std::vector<std::uint8_t> Encode(const Picture& picture, std::uint8_t shift) {
    // The first pixel travels in the header, so only the others have residuals, one per colour
    // channel: 3 * 1023 = 3069 for 32x32.
    const int residuals = 3 * (picture.width * picture.height - 1);
    // Room for the worst case LZ4 output, which is 3069 + 12 + 16 = 3097 bytes for a 32x32 tile,
    // plus the header. The floor of 64 matters for tiny tiles, because the encoder refuses any
    // smaller capacity even if the result would fit.
    std::vector<std::uint8_t> out(std::max<std::size_t>(64, DpcmCodec::kHeaderBytes + LZ4_compressBound(residuals)));
    const std::size_t size = DpcmCodec::EncodeTile(picture.bytes.data(), picture.width, picture.height,
                                                   picture.stride, shift, out.data(), out.size());
    // A refused encode returns 0 and so leaves an empty vector, which the callers catch with their
    // size checks.
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> Residuals(const std::vector<std::uint8_t>& encoded, int pixels) {
    // The block holds three planes one after another, each with a byte for every pixel but the
    // first. The exact size makes LZ4 fail on a longer block, and the check on the produced count
    // catches a shorter one.
    std::vector<std::uint8_t> planes(3 * static_cast<std::size_t>(pixels - 1));
    const int produced =
        LZ4_decompress_safe(reinterpret_cast<const char*>(encoded.data() + 4), reinterpret_cast<char*>(planes.data()),
                            static_cast<int>(encoded.size() - 4), static_cast<int>(planes.size()));
    EXPECT_EQ(produced, static_cast<int>(planes.size()));
    return planes;
}

// Straight from the definition: every pixel predicted from the reconstructed picture (above in column 0,
// left elsewhere), difference moved half a step away from zero, floor-shifted, clamped to a signed byte.
Picture ReferenceReconstruction(const Picture& source, int shift) {
    Picture out(source.width, source.height, 0);
    // Needs 64 bits: with shift 31 the step is 2147483648, which no longer fits an int.
    const std::int64_t step = std::int64_t{1} << shift;
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                if (x == 0 && y == 0) {
                    out.At(0, 0)[c] = source.At(0, 0)[c];
                    continue;
                }
                // Predicts from the rebuilt picture and not from the source, because a decoder has
                // only the rebuilt one. Using the source would let quantisation errors add up
                // along a row.
                const int predictor = x == 0 ? out.At(0, y - 1)[c] : out.At(x - 1, y)[c];
                const std::int64_t d = source.At(x, y)[c] - predictor;
                // The shift floors, so the two signs do not round alike. With step 4, a difference
                // of +1 becomes 3 and then 0, while -1 becomes -3 and then -1.
                const std::int64_t moved = d >= 0 ? d + step / 2 : d - step / 2;
                // This clamp also applies at shift 0, where a difference of 200 would be cut to
                // 127. The codec wraps modulo 256 there instead, so the round trip compares
                // lossless tiles with the source and not with this model.
                const std::int64_t r = std::clamp<std::int64_t>(moved >> shift, -128, 127);
                // The product can leave the byte range by far. At shift 31 any negative difference
                // gives r = -1, and the pixel ends at 0.
                out.At(x, y)[c] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(predictor + r * step, 0, 255));
            }
            out.At(x, y)[3] = 255;
        }
    }
    return out;
}

struct Size {
    int width;
    int height;
};

// The 1x1 tile has no residuals, single rows and columns exercise one predictor at a time, and
// 32x32 and 64x16 both sit exactly on the 1024 pixel limit.
constexpr Size kSizes[] = {{1, 1}, {1, 64}, {64, 1}, {32, 32}, {31, 33}, {64, 16}};
constexpr Pattern kPatterns[] = {Pattern::Random, Pattern::Flat, Pattern::Gradient, Pattern::Noisy};

std::string RoundTripName(const ::testing::TestParamInfo<std::tuple<Size, Pattern, int>>& info) {
    const auto& [size, pattern, shift] = info.param;
    // Builds names such as 31x33NoisyShift2. GoogleTest needs them unique and made of letters,
    // digits and underscores.
    return std::to_string(size.width) + "x" + std::to_string(size.height) + PatternName(pattern) + "Shift" +
           std::to_string(shift);
}

class DpcmRoundTrip : public ::testing::TestWithParam<std::tuple<Size, Pattern, int>> {};

TEST_P(DpcmRoundTrip, DecoderReproducesEncoderReconstruction) {
    const auto [size, pattern, shift] = GetParam();
    // The size goes into the seed, so tiles of different sizes do not share one random sequence.
    const Picture source = MakePicture(size.width, size.height, pattern, 7u + size.width * 131u + size.height);
    const std::vector<std::uint8_t> encoded = Encode(source, static_cast<std::uint8_t>(shift));
    ASSERT_GE(encoded.size(), 4u);
    if (size.width * size.height == 1) {
        EXPECT_EQ(encoded.size(), 4u);
    }

    // Exactly sized destination with a different stride: a write past the tile trips the sanitizer.
    Picture decoded(size.width, size.height, 4);
    ASSERT_TRUE(DpcmCodec::DecodeTile(encoded.data(), encoded.size(), size.width, size.height,
                                      static_cast<std::uint8_t>(shift), decoded.bytes.data(), decoded.stride));

    const Picture expected = ReferenceReconstruction(source, shift);
    // With shift 2 this is 2, and the bounds below allow errors from -5 to 2. The range is
    // lopsided because negative differences are first moved away from zero and then floored: -1 is
    // coded as one whole step down, which lands 3 below the source.
    const std::int64_t half_step = shift == 0 ? 0 : std::int64_t{1} << (shift - 1);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const std::uint8_t* got = decoded.At(x, y);
            ASSERT_EQ(got[3], 255) << "alpha at " << x << "," << y;
            for (int c = 0; c < 3; ++c) {
                const int error = got[c] - source.At(x, y)[c];
                if (shift == 0) {
                    ASSERT_EQ(error, 0) << "channel " << c << " at " << x << "," << y;
                } else {
                    ASSERT_EQ(got[c], expected.At(x, y)[c]) << "channel " << c << " at " << x << "," << y;
                    // Closed loop: the error of every pixel stays inside one quantisation step, however long the row.
                    ASSERT_GT(error, -3 * half_step) << "channel " << c << " at " << x << "," << y;
                    ASSERT_LE(error, half_step) << "channel " << c << " at " << x << "," << y;
                }
            }
        }
    }
}

// The encoder's own reconstruction stands in for decoding its output: same bytes out, same pixels.
TEST_P(DpcmRoundTrip, ReconstructionWhileEncodingEqualsTheDecodedTile) {
    const auto [size, pattern, shift] = GetParam();
    const Picture source = MakePicture(size.width, size.height, pattern, 11u + size.width * 17u + size.height);
    const std::vector<std::uint8_t> plain = Encode(source, static_cast<std::uint8_t>(shift));
    // The capacity differs from the one Encode used, so the comparison also shows that spare room
    // does not change the output.
    std::vector<std::uint8_t> out(plain.size() + 64);
    // Must have the same padding as the decoded picture below, since the two buffers are compared
    // byte for byte.
    Picture rebuilt(size.width, size.height, 8);
    const std::size_t written =
        DpcmCodec::EncodeTile(source.bytes.data(), size.width, size.height, source.stride,
                              static_cast<std::uint8_t>(shift), out.data(), out.size(), rebuilt.bytes.data(),
                              rebuilt.stride);
    out.resize(written);
    EXPECT_EQ(out, plain);

    Picture decoded(size.width, size.height, 8);
    ASSERT_TRUE(DpcmCodec::DecodeTile(plain.data(), plain.size(), size.width, size.height,
                                      static_cast<std::uint8_t>(shift), decoded.bytes.data(), decoded.stride));
    EXPECT_EQ(rebuilt.bytes, decoded.bytes) << "padding bytes included: nothing outside the tile is written";
}

// Six sizes, four patterns and seven shifts make 168 cases for each test. Shift 31 is the largest
// accepted. At shift 8 a difference of 255 still rounds up to one step, (255 + 128) >> 8 = 1,
// while at shift 9 every positive difference becomes 0.
INSTANTIATE_TEST_SUITE_P(Tiles, DpcmRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kSizes), ::testing::ValuesIn(kPatterns),
                                            ::testing::Values(0, 1, 2, 4, 8, 9, 31)),
                         RoundTripName);

// Tiny tiles worked out by hand: header, residual planes before LZ4 and the decoded picture.
struct HandWorked {
    const char* name;
    int width;
    int height;
    std::uint8_t shift;
    std::vector<std::array<std::uint8_t, 3>> source;  // raster order
    std::vector<std::uint8_t> planes;                  // channel 0 plane, then 1, then 2
    // Matches the source only in the lossless case; the others show the quantised result.
    std::vector<std::array<std::uint8_t, 3>> decoded;
};

TEST(DpcmCodecLayout, HandWorkedTilesMatchByteForByte) {
    // Channel 0 of the first tile runs 10, 12, 255 and then 9, 9, 0. Its residuals are 12 - 10 = 2
    // and 255 - 12 = 243, then 9 - 10 = -1 against the pixel above, stored as 255, then 0, and 0 -
    // 9 = -9, stored as 247. The first pixel has no entry because it is the header.
    const HandWorked cases[] = {
        {"lossless 3x2: left prediction, above in column 0, wrap modulo 256",
         3,
         2,
         0,
         {{10, 20, 30}, {12, 18, 30}, {255, 0, 31}, {9, 25, 29}, {9, 25, 29}, {0, 1, 2}},
         {2, 243, 255, 0, 247, /**/ 254, 238, 5, 0, 232, /**/ 0, 1, 255, 0, 229},
         {{10, 20, 30}, {12, 18, 30}, {255, 0, 31}, {9, 25, 29}, {9, 25, 29}, {0, 1, 2}}},
        // Channel 0: +1 -> 0, -1 -> -1 (reconstruction 96), then +2 against 96, not 99 -> 1.
        // Channel 1: +255 -> 64 (255 after clamping), -255 -> -65 (clamped to 0), +3 -> 1.
        // Channel 2: -2 -> -1, +6 -> 2, -2 -> -1.
        {"shift 2 on 4x1: rounding, saturation and prediction from the reconstruction",
         4,
         1,
         2,
         {{100, 0, 50}, {101, 255, 48}, {99, 0, 52}, {98, 3, 52}},
         {0, 0xFF, 1, /**/ 64, 191, 1, /**/ 0xFF, 2, 0xFF},
         {{100, 0, 50}, {100, 255, 46}, {96, 0, 54}, {100, 4, 50}}},
        // +255 with shift 1 saturates at 127 (reconstruction 254); -255 gives -128 (reconstruction clamped to 0).
        {"shift 1 on 1x2: residual clamp, column 0 predicted from above",
         1,
         2,
         1,
         {{0, 255, 7}, {255, 0, 7}},
         {127, 0x80, 0},
         {{0, 255, 7}, {254, 0, 7}}},
    };
    for (const HandWorked& test : cases) {
        SCOPED_TRACE(test.name);
        Picture source(test.width, test.height);
        for (int i = 0; i < test.width * test.height; ++i) {
            std::uint8_t* pixel = source.At(i % test.width, i / test.width);
            std::copy(test.source[i].begin(), test.source[i].end(), pixel);
            // Differs from the 255 expected in the header and in the decoded picture, so source
            // alpha leaking through would be noticed.
            pixel[3] = 0x11;
        }
        const std::vector<std::uint8_t> encoded = Encode(source, test.shift);
        ASSERT_GT(encoded.size(), 4u);
        EXPECT_EQ(std::vector<std::uint8_t>(encoded.begin(), encoded.begin() + 4),
                  (std::vector<std::uint8_t>{test.source[0][0], test.source[0][1], test.source[0][2], 255}));
        EXPECT_EQ(Residuals(encoded, test.width * test.height), test.planes);

        Picture decoded(test.width, test.height, 0);
        ASSERT_TRUE(DpcmCodec::DecodeTile(encoded.data(), encoded.size(), test.width, test.height, test.shift,
                                          decoded.bytes.data(), decoded.stride));
        for (int i = 0; i < test.width * test.height; ++i) {
            const std::uint8_t* pixel = decoded.At(i % test.width, i / test.width);
            EXPECT_EQ((std::array<std::uint8_t, 3>{pixel[0], pixel[1], pixel[2]}), test.decoded[i]) << "pixel " << i;
            EXPECT_EQ(pixel[3], 255) << "pixel " << i;
        }
    }
}

TEST(DpcmCodecLayout, FlatTileIsHeaderPlusShortBlockOfZeros) {
    const Picture flat = MakePicture(32, 32, Pattern::Flat, 1);
    const std::vector<std::uint8_t> encoded = Encode(flat, 0);
    // LZ4 packs the run of zeros as one long match whose length grows by up to 255 per extra byte,
    // so about a dozen bytes cover 3069 zeros.
    EXPECT_LT(encoded.size(), 40u);
    EXPECT_EQ(Residuals(encoded, 32 * 32), std::vector<std::uint8_t>(3069, 0));
}

TEST(DpcmCodecLayout, OnePixelTileIsTheHeaderAlone) {
    const std::array<std::uint8_t, 4> source{1, 2, 3, 4};
    std::array<std::uint8_t, 64> out{};
    // The buffer is exactly the smallest accepted capacity, although only four bytes are written.
    // The shift has no effect, as there is nothing to quantise.
    ASSERT_EQ(DpcmCodec::EncodeTile(source.data(), 1, 1, 4, 5, out.data(), out.size()), 4u);
    EXPECT_EQ((std::array<std::uint8_t, 4>{out[0], out[1], out[2], out[3]}),
              (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
    std::array<std::uint8_t, 4> pixel{};
    ASSERT_TRUE(DpcmCodec::DecodeTile(out.data(), 4, 1, 1, 5, pixel.data(), 4));
    EXPECT_EQ(pixel, (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
}

TEST(DpcmCodecEncode, RefusesArgumentsOutOfRange) {
    // At 64x64 its stride is 64 * 4 + 12 = 268 bytes. That is enough even for a 65 pixel row of
    // 260 bytes, so the width 65 case is not refused for its stride.
    const Picture flat = MakePicture(64, 64, Pattern::Flat, 1);
    const Picture noisy = MakePicture(32, 32, Pattern::Random, 3);
    // Far more than any accepted tile can need, so cases that pass the full size are not refused
    // for lack of room.
    std::vector<std::uint8_t> out(8192);
    struct Case {
        const char* name;
        const Picture* source;
        int width;
        int height;
        int stride;
        std::uint8_t shift;
        std::size_t capacity;
        bool null_output;
    };
    // Most rows spoil a single argument of an otherwise valid call. In the second row, 3069 random
    // residuals cannot be packed into 1000 bytes. The pixel limit applies on top of the side
    // limit: 64x17 is 1088 pixels and 33x32 is 1056, though no side exceeds 64.
    const Case cases[] = {
        {"capacity 63 for a tile that fits in a few bytes", &flat, 32, 32, flat.stride, 0, 63, false},
        {"block does not fit the capacity", &noisy, 32, 32, noisy.stride, 0, 1000, false},
        {"zero width", &flat, 0, 32, flat.stride, 0, out.size(), false},
        {"zero height", &flat, 32, 0, flat.stride, 0, out.size(), false},
        {"negative width", &flat, -4, 4, flat.stride, 0, out.size(), false},
        {"width 65", &flat, 65, 1, flat.stride, 0, out.size(), false},
        {"height 65", &flat, 1, 65, flat.stride, 0, out.size(), false},
        {"64x17 is above 1024 pixels", &flat, 64, 17, flat.stride, 0, out.size(), false},
        {"33x32 is above 1024 pixels", &flat, 33, 32, flat.stride, 0, out.size(), false},
        {"stride shorter than a row", &flat, 32, 32, 32 * 4 - 1, 0, out.size(), false},
        {"shift 32", &flat, 32, 32, flat.stride, 32, out.size(), false},
        {"null source", nullptr, 32, 32, flat.stride, 0, out.size(), false},
        {"null output", &flat, 32, 32, flat.stride, 0, out.size(), true},
    };
    for (const Case& test : cases) {
        const std::uint8_t* source = test.source ? test.source->bytes.data() : nullptr;
        EXPECT_EQ(DpcmCodec::EncodeTile(source, test.width, test.height, test.stride, test.shift,
                                        test.null_output ? nullptr : out.data(), test.capacity),
                  0u)
            << test.name;
    }
    // The counterpart to the refusals: the same flat tile passes with 64 bytes where 63 failed,
    // and 64x16 passes at the largest shift and exactly 1024 pixels.
    EXPECT_GT(DpcmCodec::EncodeTile(flat.bytes.data(), 32, 32, flat.stride, 0, out.data(), 64), 4u);
    EXPECT_GT(DpcmCodec::EncodeTile(flat.bytes.data(), 64, 16, flat.stride, 31, out.data(), 64), 4u);
}

// Damaged records from a peer: each is refused, without a crash and without touching the destination.
TEST(DpcmCodecDecode, RefusesDamagedInput) {
    const Picture source = MakePicture(32, 32, Pattern::Noisy, 5);
    const std::vector<std::uint8_t> valid = Encode(source, 0);
    // Makes sure there is a real block to damage, so the cuts below remove compressed data and not
    // just the header.
    ASSERT_GT(valid.size(), 100u);
    auto with_block = [](std::vector<std::uint8_t> block) {
        // Puts a well-formed header in front, so a refusal can only come from the block behind it.
        block.insert(block.begin(), {1, 2, 3, 255});
        return block;
    };
    auto truncated = [&](std::size_t size) { return std::vector<std::uint8_t>(valid.begin(), valid.begin() + size); };
    std::vector<std::uint8_t> extended = valid;
    // The block itself stays intact here, so the decoder has to notice that input is left over.
    extended.insert(extended.end(), {0x00, 0x00, 0x00});
    std::vector<std::uint8_t> garbage(600);
    std::mt19937 rng(11);
    for (auto& b : garbage) b = static_cast<std::uint8_t>(rng());

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // The size the decoder is told, which need not be the encoded one. The valid block expands
        // to 3069 bytes, while 31x32 and 32x31 both call for 3 * 991 = 2973, so a wrong size must
        // be refused.
        int width;
        int height;
        std::uint8_t shift;
    };
    // The crafted blocks follow the LZ4 format. Token 0xF0 with FF, FF, 10 announces 15 + 255 +
    // 255 + 16 = 541 literals, but two follow. Token 0x14 means one literal and a match of 8
    // bytes, here at offset 255 when only one byte has been produced, or at offset 0, which the
    // format forbids. The closing 0x50 supplies the five final literals a block needs, so the
    // offset is the only fault.
    const Case cases[] = {
        {"empty", {}, 32, 32, 0},
        {"shorter than the header", truncated(3), 32, 32, 0},
        {"header without block", truncated(4), 32, 32, 0},
        {"block cut short", truncated(valid.size() - 1), 32, 32, 0},
        {"block cut in half", truncated(valid.size() / 2), 32, 32, 0},
        {"bytes after the block", extended, 32, 32, 0},
        {"block expands to more than the tile", valid, 31, 32, 0},
        {"block expands to less than the tile", valid, 32, 31, 0},
        {"random bytes", with_block(garbage), 32, 32, 0},
        {"literal run longer than the data", with_block({0xF0, 0xFF, 0xFF, 0x10, 'a', 'b'}), 32, 32, 0},
        {"match offset before the start", with_block({0x14, 'a', 0xFF, 0x00, 0x50, 'b', 'c', 'd', 'e', 'f'}), 32, 32,
         0},
        {"zero match offset", with_block({0x14, 'a', 0x00, 0x00, 0x50, 'b', 'c', 'd', 'e', 'f'}), 32, 32, 0},
        {"run of 0xFF length bytes", with_block(std::vector<std::uint8_t>(300, 0xFF)), 32, 32, 0},
        {"zero width", valid, 0, 32, 0},
        {"zero height", valid, 32, 0, 0},
        {"negative size", valid, -32, -32, 0},
        {"64x17 is above 1024 pixels", valid, 64, 17, 0},
        {"33x32 is above 1024 pixels", valid, 33, 32, 0},
        {"width 65", valid, 65, 1, 0},
        {"shift 32", valid, 32, 32, 32},
        {"shift 255", valid, 32, 32, 255},
    };
    for (const Case& test : cases) {
        // Sized for the largest tile the sizes could describe, filled with a sentinel.
        std::vector<std::uint8_t> destination(64 * 4 * 64, 0xAB);
        // Keeps the stride between 4 and 256 even for zero, negative or oversized widths; -32
        // gives 4.
        const int stride = std::clamp(test.width, 1, 64) * 4;
        EXPECT_FALSE(DpcmCodec::DecodeTile(test.bytes.data(), test.bytes.size(), test.width, test.height, test.shift,
                                           destination.data(), stride))
            << test.name;
        // An intact sentinel shows that the decoder judged the whole record before writing its
        // first pixel.
        EXPECT_TRUE(std::all_of(destination.begin(), destination.end(), [](std::uint8_t b) { return b == 0xAB; }))
            << test.name;
    }

    // Exactly one 32x32 tile with rows of 128 bytes. A stride of 127 is one byte short of a row
    // and refused, and the last call shows that the same arguments work with 128.
    std::vector<std::uint8_t> destination(32 * 32 * 4);
    EXPECT_FALSE(DpcmCodec::DecodeTile(nullptr, valid.size(), 32, 32, 0, destination.data(), 128));
    EXPECT_FALSE(DpcmCodec::DecodeTile(valid.data(), valid.size(), 32, 32, 0, nullptr, 128));
    EXPECT_FALSE(DpcmCodec::DecodeTile(valid.data(), valid.size(), 32, 32, 0, destination.data(), 127));
    EXPECT_TRUE(DpcmCodec::DecodeTile(valid.data(), valid.size(), 32, 32, 0, destination.data(), 128));
}

// Any corruption of a valid record either decodes to some picture or is refused; it never reads or writes
// outside the buffers (the destination is sized exactly, so the sanitizer sees any overrun).
TEST(DpcmCodecDecode, SurvivesRandomCorruption) {
    std::mt19937 rng(2024);
    for (const Size size : {Size{32, 32}, Size{31, 33}, Size{64, 16}, Size{1, 64}}) {
        // Covers the lossless path and a quantised one, as they rebuild pixels differently.
        for (const int shift : {0, 3}) {
            const std::vector<std::uint8_t> valid =
                Encode(MakePicture(size.width, size.height, Pattern::Noisy, 9), static_cast<std::uint8_t>(shift));
            for (int round = 0; round < 300; ++round) {
                std::vector<std::uint8_t> damaged = valid;
                const int flips = 1 + static_cast<int>(rng() % 4);
                for (int i = 0; i < flips; ++i) {
                    // The XOR value is between 1 and 255 and never 0, so each flip changes the
                    // byte it hits.
                    damaged[rng() % damaged.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
                }
                // Keeps at least the four header bytes and at most the full record: for 100 bytes,
                // rng() % 97 gives 0 to 96 and so a length of 4 to 100. Cuts are thus combined
                // with the flipped bytes.
                damaged.resize(4 + rng() % (damaged.size() - 3));
                std::vector<std::uint8_t> destination(static_cast<std::size_t>(size.width) * size.height * 4);
                // The result is ignored because both outcomes are allowed; the test fails only
                // through a crash or a sanitizer report.
                DpcmCodec::DecodeTile(damaged.data(), damaged.size(), size.width, size.height,
                                      static_cast<std::uint8_t>(shift), destination.data(), size.width * 4);
            }
        }
    }
}

}  // namespace
