/*
 * Runs two forms of a column-wise pixel quantiser over the same painted tiles and demands equal
 * bytes from both. A picture, one set of random row starts, a shift and a rebuild switch go into
 * each form; residuals and a reconstruction come back and are compared. Buffers start out filled
 * with a guard byte, so a write outside the permitted area shows up as a changed byte. The
 * processor check has to come before the first vector call, since that form needs AVX-512.
 */
#include "host/capture/codec/dpcm_columns.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/cpu_features.h"

namespace vorlyn::codec::dpcm {
namespace {

constexpr int kSide = kColumnTileSide;
// Must stay above kSide: the test reads the byte at row + kSide * 4, which has to lie inside the
// same row.
constexpr int kStridePixels = 40;  // the tile sits inside a wider picture
constexpr int kStride = kStridePixels * 4;
constexpr std::size_t kResidualBytes = 3 * (kSide * kSide - 1);
constexpr std::uint8_t kGuard = 0xA5;

enum class Picture { Noise, AlternatingExtremes, Gradient, Flat, SparseSpikes };

std::vector<std::uint8_t> Paint(Picture picture, std::mt19937& random) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kStride) * kSide, kGuard);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            for (int c = 0; c < 4; ++c) {
                int value = 0;
                switch (picture) {
                    case Picture::Noise: value = static_cast<int>(random() & 0xFF); break;
                    // Each step sideways or down swings between 0 and 255, the largest difference
                    // a byte can show.
                    case Picture::AlternatingExtremes: value = (x + y + c) % 2 == 0 ? 0 : 255; break;
                    // The mask wraps the ramp: a sum of 257 is stored as 1, which puts sudden
                    // drops into an otherwise even slope.
                    case Picture::Gradient: value = (x * 8 + y * 3 + c * 50) & 0xFF; break;
                    case Picture::Flat: value = 200 - c; break;
                    case Picture::SparseSpikes: value = random() % 9 == 0 ? 255 - c : 3 + c; break;
                }
                pixels[static_cast<std::size_t>(y) * kStride + x * 4 + c] = static_cast<std::uint8_t>(value);
            }
        }
    }
    return pixels;
}

struct Output {
    // Both runs start from the same guard bytes, so places that neither form writes compare equal,
    // while a byte written by one form alone stands out unless it happens to be 0xA5.
    std::vector<std::uint8_t> residuals = std::vector<std::uint8_t>(kResidualBytes, kGuard);
    std::vector<std::uint8_t> rebuilt = std::vector<std::uint8_t>(static_cast<std::size_t>(kStride) * kSide, kGuard);
};

class DpcmColumnsTest : public testing::TestWithParam<Picture> {};

// The vector form must give the portable form's bytes, residuals and reconstruction alike, for every quantiser
// behaviour (small shifts, the last distinct shift 9, shifts beyond it), with or without a reconstruction, and must
// leave column 0 and everything past the tile alone.
TEST_P(DpcmColumnsTest, Avx512FormGivesThePortableBytes) {
    if (!platform::HasAvx512()) GTEST_SKIP() << "this processor lacks AVX-512";
    std::mt19937 random(static_cast<unsigned>(GetParam()) + 11);
    const std::vector<std::uint8_t> source = Paint(GetParam(), random);
    RowStarts starts;
    for (auto& start : starts) {
        for (int& channel : start) channel = static_cast<int>(random() & 0xFF);
    }
    for (const std::uint8_t shift : {1, 2, 3, 5, 8, 9, 10, 31}) {
        for (const bool rebuild : {false, true}) {
            Output portable, vector;
            QuantiseColumnsPortable(source.data(), kStride, shift, starts, portable.residuals.data(),
                                    rebuild ? portable.rebuilt.data() : nullptr, kStride);
            QuantiseColumnsAvx512(source.data(), kStride, shift, starts, vector.residuals.data(),
                                  rebuild ? vector.rebuilt.data() : nullptr, kStride);
            const std::string where = "shift " + std::to_string(shift) + (rebuild ? " rebuilt" : "");
            EXPECT_EQ(vector.residuals, portable.residuals) << where;
            EXPECT_EQ(vector.rebuilt, portable.rebuilt) << where;
            for (int y = 0; y < kSide; ++y) {
                const std::size_t row = static_cast<std::size_t>(y) * kStride;
                // The comparison above would miss a stray write made by both forms alike; the
                // guard value catches it.
                EXPECT_EQ(vector.rebuilt[row], kGuard) << where << ": column 0 is the caller's";
                EXPECT_EQ(vector.rebuilt[row + kSide * 4], kGuard) << where << ": written past the tile";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, DpcmColumnsTest,
                         testing::Values(Picture::Noise, Picture::AlternatingExtremes, Picture::Gradient, Picture::Flat,
                                         Picture::SparseSpikes));

}  // namespace
}  // namespace vorlyn::codec::dpcm
