// Writes camera driver buffers into the folder named on the command line: the seed corpus of camera_buffer_fuzz.
// YUYV and NV12 pictures with and without row padding, odd sizes, and a camera's MJPEG picture.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/seed_folder.h"
#include "tests/support/white_over_black_jpeg.h"

namespace {

std::vector<std::uint8_t> Header(std::uint8_t format, std::uint16_t width, std::uint16_t height,
                                 std::uint16_t bytesPerLine) {
    // Sizes are stored as size - 1, as the fuzzer reads them.
    const auto w = static_cast<std::uint16_t>(width - 1);
    const auto h = static_cast<std::uint16_t>(height - 1);
    return {format,
            static_cast<std::uint8_t>(w),
            static_cast<std::uint8_t>(w >> 8),
            static_cast<std::uint8_t>(h),
            static_cast<std::uint8_t>(h >> 8),
            static_cast<std::uint8_t>(bytesPerLine),
            static_cast<std::uint8_t>(bytesPerLine >> 8)};
}

std::vector<std::uint8_t> Raw(std::uint8_t format, std::uint16_t width, std::uint16_t height,
                              std::uint16_t bytesPerLine, std::size_t bytes) {
    std::vector<std::uint8_t> seed = Header(format, width, height, bytesPerLine);
    for (std::size_t i = 0; i < bytes; ++i) seed.push_back(static_cast<std::uint8_t>(16 + i * 7 % 220));
    return seed;
}

}  // namespace

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        std::vector<std::vector<std::uint8_t>> all{
            Raw(0, 16, 8, 0, 16 * 2 * 8),        // YUYV, packed rows
            Raw(0, 5, 3, 16, 16 * 3),            // YUYV, odd width, padded rows
            Raw(1, 16, 8, 0, 16 * 12),           // NV12, packed rows
            Raw(1, 7, 5, 12, 12 * (5 + 3)),      // NV12, odd size, padded rows
        };
        std::vector<std::uint8_t> jpeg = Header(2, 16, 16, 0);
        jpeg.insert(jpeg.end(), vorlyn::test::kWhiteOverBlackJpeg.begin(), vorlyn::test::kWhiteOverBlackJpeg.end());
        all.push_back(jpeg);
        bool ok = true;
        for (std::size_t i = 0; i < all.size(); ++i) ok &= seeds.Write("buffer_" + std::to_string(i), all[i]);
        return ok;
    });
}
