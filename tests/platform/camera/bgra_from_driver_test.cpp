// Turning a camera driver's buffers into BGRA: the colours and row order of each format, and the refusal of sizes
// and buffers that do not fit together. Refused buffers end at a guard page, so a read past them faults, in the
// conversion library too.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/camera/bgra_from_driver.h"
#include "tests/support/guarded_bytes.h"
#include "tests/support/white_over_black_jpeg.h"

namespace vorlyn::platform::camera {
namespace {

// Luma of studio-range white and black; neutral chroma.
constexpr std::uint8_t kWhiteY = 235;
constexpr std::uint8_t kBlackY = 16;
constexpr std::uint8_t kNeutral = 128;

// Each pixel of `bgra` (width x height) is within `tolerance` of grey `top` in the top half and `bottom` below.
void ExpectHalves(const std::vector<std::uint8_t>& bgra, int width, int height, int top, int bottom, int tolerance) {
    ASSERT_EQ(bgra.size(), static_cast<std::size_t>(width * height * 4));
    for (int y = 0; y < height; ++y) {
        const int want = y < height / 2 ? top : bottom;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* pixel = &bgra[(y * width + x) * 4];
            for (int channel = 0; channel < 3; ++channel) {
                ASSERT_LE(std::abs(pixel[channel] - want), tolerance) << "x " << x << " y " << y;
            }
            ASSERT_EQ(pixel[3], 255);
        }
    }
}

// YUYV rows of `stride` bytes; the padding after each row holds bytes that would show if read as pixels.
std::vector<std::uint8_t> Yuyv(int width, int height, std::uint32_t stride) {
    std::vector<std::uint8_t> data(stride * height, 0x99);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t luma = y < height / 2 ? kWhiteY : kBlackY;
        for (int pair = 0; pair < (width + 1) / 2; ++pair) {
            std::uint8_t* group = &data[y * stride + pair * 4];
            group[0] = luma;
            group[1] = kNeutral;
            group[2] = luma;
            group[3] = kNeutral;
        }
    }
    return data;
}

std::vector<std::uint8_t> Nv12(int width, int height, std::uint32_t stride) {
    std::vector<std::uint8_t> data(stride * (height + (height + 1) / 2), 0x99);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) data[y * stride + x] = y < height / 2 ? kWhiteY : kBlackY;
    }
    for (int row = 0; row < (height + 1) / 2; ++row) {
        for (int x = 0; x < (width + 1) / 2 * 2; ++x) data[(height + row) * stride + x] = kNeutral;
    }
    return data;
}

TEST(ConvertToBgra, YuyvRowsArriveTopFirstWithoutTheirPadding) {
    std::vector<std::uint8_t> bgra;
    ASSERT_TRUE(ConvertToBgra(DriverFormat::Yuyv, 6, 4, 16, test::GuardedBytes(Yuyv(6, 4, 16)).bytes(), bgra));
    ExpectHalves(bgra, 6, 4, 255, 0, 1);
    // An odd width still reads the last pixel's whole group.
    ASSERT_TRUE(ConvertToBgra(DriverFormat::Yuyv, 5, 2, 0, test::GuardedBytes(Yuyv(5, 2, 12)).bytes(), bgra));
    ExpectHalves(bgra, 5, 2, 255, 0, 1);
}

TEST(ConvertToBgra, Nv12PlanesShareTheStride) {
    std::vector<std::uint8_t> bgra;
    ASSERT_TRUE(ConvertToBgra(DriverFormat::Nv12, 6, 4, 8, test::GuardedBytes(Nv12(6, 4, 8)).bytes(), bgra));
    ExpectHalves(bgra, 6, 4, 255, 0, 1);
    ASSERT_TRUE(ConvertToBgra(DriverFormat::Nv12, 3, 3, 0, test::GuardedBytes(Nv12(3, 3, 4)).bytes(), bgra));
}

TEST(ConvertToBgra, MjpegDecodesAPictureOfTheAnnouncedSize) {
    std::vector<std::uint8_t> bgra;
    const std::vector<std::uint8_t> jpeg(test::kWhiteOverBlackJpeg.begin(), test::kWhiteOverBlackJpeg.end());
    const int size = test::kWhiteOverBlackJpegSize;
    ASSERT_TRUE(ConvertToBgra(DriverFormat::Mjpeg, size, size, 0, test::GuardedBytes(jpeg).bytes(), bgra));
    ExpectHalves(bgra, size, size, 255, 0, 12);
    // A reused vector keeps its memory.
    const std::uint8_t* before = bgra.data();
    ASSERT_TRUE(ConvertToBgra(DriverFormat::Mjpeg, size, size, 0, jpeg, bgra));
    EXPECT_EQ(bgra.data(), before);
}

struct Refused {
    const char* what;
    DriverFormat format;
    int width;
    int height;
    std::uint32_t bytesPerLine;
    std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
}

TEST(ConvertToBgra, RefusesSizesAndBuffersThatDoNotFit) {
    const std::vector<std::uint8_t> jpeg(test::kWhiteOverBlackJpeg.begin(), test::kWhiteOverBlackJpeg.end());
    std::vector<std::uint8_t> badMarker = jpeg;
    badMarker[1] = 0x00;  // no start-of-image
    const std::vector<Refused> cases{
        {"zero width", DriverFormat::Yuyv, 0, 4, 0, Yuyv(2, 4, 4)},
        {"negative height", DriverFormat::Nv12, 4, -2, 0, Nv12(4, 2, 4)},
        {"too wide", DriverFormat::Yuyv, kMaxCameraDimension + 2, 1, 0, std::vector<std::uint8_t>(20000)},
        {"empty buffer", DriverFormat::Yuyv, 2, 2, 0, {}},
        {"yuyv one byte short", DriverFormat::Yuyv, 6, 4, 12, Cut(Yuyv(6, 4, 12), 12 * 4 - 1)},
        {"yuyv odd width without its last group", DriverFormat::Yuyv, 5, 2, 0, Cut(Yuyv(5, 2, 12), 22)},
        {"yuyv stride below a row", DriverFormat::Yuyv, 6, 4, 11, Yuyv(6, 4, 12)},
        {"nv12 without chroma", DriverFormat::Nv12, 4, 4, 4, Cut(Nv12(4, 4, 4), 16)},
        {"nv12 missing the last chroma row of an odd height", DriverFormat::Nv12, 4, 3, 4, Cut(Nv12(4, 3, 4), 16)},
        {"nv12 stride below the luma row", DriverFormat::Nv12, 6, 2, 5, Nv12(6, 2, 6)},
        {"mjpeg of another size", DriverFormat::Mjpeg, 32, 16, 0, jpeg},
        {"mjpeg cut in half", DriverFormat::Mjpeg, 16, 16, 0, Cut(jpeg, jpeg.size() / 2)},
        {"mjpeg without its start marker", DriverFormat::Mjpeg, 16, 16, 0, badMarker},
        {"mjpeg of noise", DriverFormat::Mjpeg, 16, 16, 0, std::vector<std::uint8_t>(300, 0xA5)},
    };
    for (const Refused& refused : cases) {
        std::vector<std::uint8_t> bgra;
        const test::GuardedBytes data(refused.data);
        EXPECT_FALSE(ConvertToBgra(refused.format, refused.width, refused.height, refused.bytesPerLine, data.bytes(),
                                   bgra))
            << refused.what;
    }
}

}  // namespace
}  // namespace vorlyn::platform::camera
