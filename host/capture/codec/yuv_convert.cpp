#include <algorithm>
#include <cstddef>
#include <cstring>

#include "host/capture/codec/pixel_rows.h"
#include "host/capture/codec/tile_pixels.h"
#include "host/capture/codec/yuv_layout.h"

namespace vorlyn {

namespace {

uint8_t ClampToByte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

std::size_t Yuv420BufferSize(int width, int height) {
    if (width < 1 || height < 1) return 0;
    const auto chromaWidth = (static_cast<std::size_t>(width) + 1) / 2;
    const auto chromaHeight = (static_cast<std::size_t>(height) + 1) / 2;
    return static_cast<std::size_t>(width) * height + 2 * chromaWidth * chromaHeight;
}

void RgbToYuv420Portable(const uint32_t* bgra, int width, int height, int stride, uint8_t* yuv) {
    if (width < 1 || height < 1) return;
    const Yuv420Layout layout(width, height);
    uint8_t* uPlane = yuv + layout.uOffset;
    uint8_t* vPlane = yuv + layout.vOffset;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixelrows::Row(bgra, stride, y);
        uint8_t* luma = yuv + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int b = row[4 * x];
            const int g = row[4 * x + 1];
            const int r = row[4 * x + 2];
            luma[x] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        }
        if ((y & 1) != 0) continue;
        // Each 2x2 block's top-left pixel, left to right: where U samples of odd sizes reach into the V plane, this
        // order of writes decides which sample survives.
        uint8_t* uRow = uPlane + layout.Chroma(0, y);
        uint8_t* vRow = vPlane + layout.Chroma(0, y);
        for (int x = 0; x < width; x += 2) {
            const int b = row[4 * x];
            const int g = row[4 * x + 1];
            const int r = row[4 * x + 2];
            uRow[x >> 1] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            vRow[x >> 1] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
}

void Yuv420ToRgbPortable(const uint8_t* yuv, int width, int height, uint32_t* bgra, int stride) {
    if (width < 1 || height < 1) return;
    const Yuv420Layout layout(width, height);
    // Rows are converted in chunks: the chroma terms spread to one per pixel first, so that the pixel loop is a
    // plain loop over arrays that the compiler can vectorise.
    constexpr int kChunk = 64;
    int blueTerm[kChunk];
    int greenTerm[kChunk];
    int redTerm[kChunk];
    uint32_t pixels[kChunk];
    for (int y = 0; y < height; ++y) {
        uint8_t* row = pixelrows::Row(bgra, stride, y);
        const uint8_t* luma = yuv + static_cast<std::size_t>(y) * width;
        const uint8_t* uRow = yuv + layout.uOffset + layout.Chroma(0, y);
        const uint8_t* vRow = yuv + layout.vOffset + layout.Chroma(0, y);
        for (int x0 = 0; x0 < width; x0 += kChunk) {
            const int count = std::min(kChunk, width - x0);
            // x0 is even, so block column j of the chunk is (x0 >> 1) + j; an odd count fills one spare entry.
            for (int j = 0; 2 * j < count; ++j) {
                const int u = uRow[(x0 >> 1) + j] - 128;
                const int v = vRow[(x0 >> 1) + j] - 128;
                blueTerm[2 * j] = blueTerm[2 * j + 1] = 516 * u;
                greenTerm[2 * j] = greenTerm[2 * j + 1] = -100 * u - 208 * v;
                redTerm[2 * j] = redTerm[2 * j + 1] = 409 * v;
            }
            for (int i = 0; i < count; ++i) {
                const int c = std::max<int>(luma[x0 + i], 16) * 298 - 4640;
                const uint32_t blue = ClampToByte((c + blueTerm[i]) >> 8);
                const uint32_t green = ClampToByte((c + greenTerm[i]) >> 8);
                const uint32_t red = ClampToByte((c + redTerm[i]) >> 8);
                pixels[i] = blue | green << 8 | red << 16 | 0xFF000000u;
            }
            std::memcpy(row + static_cast<std::ptrdiff_t>(x0) * 4, pixels, static_cast<std::size_t>(count) * 4);
        }
    }
}

void RgbToYuv420(const uint32_t* bgra, int width, int height, int stride, uint8_t* yuv) {
    if (HasAvx2Support()) return RgbToYuv420Avx2(bgra, width, height, stride, yuv);
    RgbToYuv420Portable(bgra, width, height, stride, yuv);
}

void Yuv420ToRgb(const uint8_t* yuv, int width, int height, uint32_t* bgra, int stride) {
    if (HasAvx2Support()) return Yuv420ToRgbAvx2(yuv, width, height, bgra, stride);
    Yuv420ToRgbPortable(yuv, width, height, bgra, stride);
}

}  // namespace vorlyn
