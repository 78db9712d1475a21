/*
 * Checks the converter against the BT.709 formulas computed in floating point. MakePicture builds
 * a repeatable BGRA picture, BgraToNv12Converter writes it into an NV12 buffer, and
 * CompareWithReference recomputes each luma sample and each chroma pair, keeping the largest error
 * of either kind. The parameterised test allows an error of 1 in luma and 2 in chroma. Two further
 * tests cover flat colours and refused arguments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/media/bgra_to_nv12.h"

namespace vorlyn::platform {
namespace {

// Exact BT.709 video-range formulas in floating point.
constexpr double kKr = 0.2126;
constexpr double kKb = 0.0722;
// The three weights sum to 1, so for a grey pixel Luma equals the channel value and both colour
// differences are zero, giving chroma 128.
constexpr double kKg = 1.0 - kKr - kKb;

double Luma(double r, double g, double b) { return kKr * r + kKg * g + kKb * b; }

int ReferenceY(double r, double g, double b) {
    // Maps luma 0 to 255 onto 16 to 235: white gives 16 + 219 = 235.
    return static_cast<int>(std::lround(16.0 + 219.0 * Luma(r, g, b) / 255.0));
}

int ReferenceCb(double r, double g, double b) {
    // Blue minus luma reaches at most 255 * (1 - kKb), so the division brings it to between -0.5
    // and 0.5 before scaling by 224. Pure blue gives 128 + 112 = 240, and pure yellow 16.
    return static_cast<int>(std::lround(128.0 + 224.0 * (b - Luma(r, g, b)) / (2.0 * (1.0 - kKb)) / 255.0));
}

int ReferenceCr(double r, double g, double b) {
    // Same scaling with the red weight. Pure blue gives 128 - 224 * 0.0722 / 1.5748, about 117.7,
    // which rounds to 118.
    return static_cast<int>(std::lround(128.0 + 224.0 * (r - Luma(r, g, b)) / (2.0 * (1.0 - kKr)) / 255.0));
}

struct Picture {
    std::uint32_t width;
    std::uint32_t height;
    // Bytes from one row to the next; larger than width * 4 when rows are padded.
    std::size_t stride;
    std::vector<std::uint8_t> bytes;

    const std::uint8_t* Pixel(std::uint32_t x, std::uint32_t y) const { return &bytes[y * stride + x * 4]; }
};

enum class Content { Noise, Gradient, PrimaryBlocks };

Picture MakePicture(std::uint32_t width, std::uint32_t height, std::size_t padding, Content content) {
    Picture picture{width, height, std::size_t{width} * 4 + padding, {}};
    picture.bytes.assign(picture.stride * height, 0xEE);  // padding bytes must not leak into the result
    // The seed depends only on the size, so a failing case sees the same bytes on every run; 64x48
    // gives 64 * 131 + 48 = 8432.
    std::mt19937 random(width * 131u + height);
    const std::uint8_t primaries[][3] = {{255, 0, 0}, {0, 255, 0},   {0, 0, 255},   {255, 255, 255},
                                         {0, 0, 0},   {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = &picture.bytes[y * picture.stride + x * 4];
            switch (content) {
                case Content::Noise:
                    for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>(random());
                    break;
                case Content::Gradient:
                    pixel[0] = static_cast<std::uint8_t>(255 * x / width);
                    pixel[1] = static_cast<std::uint8_t>(255 * y / height);
                    // Red falls along the diagonal while blue rises with x and green with y. At
                    // 1920x1080 it goes from 255 in the first pixel to 255 - 254 = 1 in the last.
                    pixel[2] = static_cast<std::uint8_t>(255 - 255 * (x + y) / (width + height));
                    break;
                case Content::PrimaryBlocks: {
                    // Each colour fills a 2x2 block aligned with one chroma sample, so averaging
                    // mixes no colours. Pixel (4, 2) gets index 2 + 3 = 5, yellow. The table is in
                    // red, green, blue order, hence the swapped indices below.
                    const auto& colour = primaries[((x / 2) + (y / 2) * 3) % 8];
                    pixel[0] = colour[2];
                    pixel[1] = colour[1];
                    pixel[2] = colour[0];
                    break;
                }
            }
            // Alpha is noise in every kind of picture, because it must not influence the result.
            pixel[3] = static_cast<std::uint8_t>(random());
        }
    }
    return picture;
}

struct Difference {
    int luma = 0;
    int chroma = 0;
};

Difference CompareWithReference(const Picture& picture, const Nv12Buffer& nv12) {
    Difference worst;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.Pixel(x, y);
            worst.luma = std::max(worst.luma, std::abs(nv12.YRow(y)[x] - ReferenceY(p[2], p[1], p[0])));
        }
    }
    for (std::uint32_t y = 0; y < picture.height / 2; ++y) {
        for (std::uint32_t x = 0; x < picture.width / 2; ++x) {
            // The four pixels are averaged in floating point and not rounded before the formulas,
            // so the reference carries a single rounding step.
            double r = 0, g = 0, b = 0;
            for (std::uint32_t dy = 0; dy < 2; ++dy) {
                for (std::uint32_t dx = 0; dx < 2; ++dx) {
                    const std::uint8_t* p = picture.Pixel(2 * x + dx, 2 * y + dy);
                    b += p[0] / 4.0;
                    g += p[1] / 4.0;
                    r += p[2] / 4.0;
                }
            }
            // Chroma is stored interleaved, Cb before Cr, so sample x starts at byte 2 * x.
            const std::uint8_t* pair = nv12.UvRow(y) + 2 * x;
            worst.chroma = std::max(worst.chroma, std::abs(pair[0] - ReferenceCb(r, g, b)));
            worst.chroma = std::max(worst.chroma, std::abs(pair[1] - ReferenceCr(r, g, b)));
        }
    }
    return worst;
}

struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::size_t padding;
    Content content;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    // Must follow the order of the Content enumerators, which index it. Test names may hold only
    // letters, digits and underscores, giving for example 98x34_pad36_PrimaryBlocks.
    const char* contents[] = {"Noise", "Gradient", "PrimaryBlocks"};
    const Case& c = info.param;
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "_pad" + std::to_string(c.padding) + "_" +
           contents[static_cast<int>(c.content)];
}

class BgraToNv12Reference : public ::testing::TestWithParam<Case> {};

TEST_P(BgraToNv12Reference, MatchesExactBt709VideoRange) {
    const Case& c = GetParam();
    const Picture picture = MakePicture(c.width, c.height, c.padding, c.content);
    const Nv12BufferRef nv12 = MakeNv12Buffer(c.width, c.height);
    ASSERT_TRUE(nv12);
    BgraToNv12Converter converter;
    ASSERT_TRUE(converter.Convert(picture.bytes.data(), picture.stride, *nv12));
    const Difference difference = CompareWithReference(picture, *nv12);
    EXPECT_LE(difference.luma, 1);
    EXPECT_LE(difference.chroma, 2);
}

// Sizes are even, as the converter demands. Widths such as 98 and 322 leave 2 pixels over after
// steps of 16, and the nonzero paddings separate the stride from the width.
INSTANTIATE_TEST_SUITE_P(Pictures, BgraToNv12Reference,
                         ::testing::Values(Case{64, 48, 0, Content::Noise}, Case{1920, 1080, 0, Content::Gradient},
                                           Case{98, 34, 36, Content::PrimaryBlocks}, Case{2, 2, 4, Content::Noise},
                                           Case{36, 2, 0, Content::Noise}, Case{2, 6, 8, Content::Noise},
                                           Case{4, 4, 0, Content::Noise}, Case{322, 182, 0, Content::PrimaryBlocks}),
                         CaseName);

TEST(BgraToNv12, ExtremesLandOnTheVideoRangeLimits) {
    // Black, white and the saturated primaries hit 16/235 luma and 16/240 chroma exactly.
    struct Colour {
        std::uint8_t b, g, r;
        int y, cb, cr;
    };
    // Bytes come in blue, green, red order, so the third entry is pure blue: its luma is 16 + 219
    // * 0.0722 = 31.8, rounded to 32.
    const Colour colours[] = {
        {0, 0, 0, 16, 128, 128}, {255, 255, 255, 235, 128, 128}, {255, 0, 0, 32, 240, 118}, {0, 0, 255, 63, 102, 240}};
    BgraToNv12Converter converter;
    const Nv12BufferRef nv12 = MakeNv12Buffer(4, 2);
    for (const Colour& colour : colours) {
        const std::vector<std::uint8_t> pixels = [&] {
            std::vector<std::uint8_t> bytes;
            for (int i = 0; i < 8; ++i) bytes.insert(bytes.end(), {colour.b, colour.g, colour.r, 255});
            return bytes;
        }();
        ASSERT_TRUE(converter.Convert(pixels.data(), 16, *nv12));
        // Looks at the last pixel of the second row and at the second chroma pair, so a converter
        // that filled only the start of each plane would fail.
        EXPECT_NEAR(nv12->YRow(1)[3], colour.y, 1);
        EXPECT_NEAR(nv12->UvRow(0)[2], colour.cb, 1);
        EXPECT_NEAR(nv12->UvRow(0)[3], colour.cr, 1);
    }
}

TEST(BgraToNv12, RefusesBadArgumentsWithoutWriting) {
    BgraToNv12Converter converter;
    const std::vector<std::uint8_t> pixels(64 * 64 * 4, 0x80);
    const Nv12BufferRef nv12 = MakeNv12Buffer(64, 64);
    ASSERT_TRUE(nv12);

    struct BadCase {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
        std::size_t stride;
        bool nullSource;
    };
    // Each case departs from a valid call in its size, stride or source alone. Width 63 still fits
    // the stride of 256, so only its oddness can cause the refusal, and 255 is one byte short for
    // 64 pixels.
    const BadCase cases[] = {{"odd width", 63, 64, 64 * 4, false},
                             {"odd height", 64, 63, 64 * 4, false},
                             {"short stride", 64, 64, 64 * 4 - 1, false},
                             {"null source", 64, 64, 64 * 4, true},
                             {"zero size", 0, 0, 64 * 4, false}};
    for (const BadCase& bad : cases) {
        std::fill(nv12->y, nv12->y + nv12->yStride * 64, 0x11);
        // The copy changes only the dimensions and still refers to the same planes, so a write
        // through it would overwrite the 0x11 marker seen through nv12.
        Nv12Buffer view = *nv12;
        view.width = bad.width;
        view.height = bad.height;
        EXPECT_FALSE(converter.Convert(bad.nullSource ? nullptr : pixels.data(), bad.stride, view)) << bad.name;
        EXPECT_EQ(nv12->YRow(0)[0], 0x11) << bad.name;
    }
    // A refused call leaves the converter usable, also for a size it has not seen.
    EXPECT_TRUE(converter.Convert(pixels.data(), 64 * 4, *nv12));
    // The grey source 0x80 converts to a luma of about 126, well away from the marker value 17, so
    // a changed byte proves that the conversion wrote.
    EXPECT_NE(nv12->YRow(0)[0], 0x11);
}

}  // namespace
}  // namespace vorlyn::platform
