#include <algorithm>
#include <cstddef>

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
            if (((x | y) & 1) == 0) {
                const std::size_t at = layout.Chroma(x, y);
                uPlane[at] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
                vPlane[at] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
            }
        }
    }
}

void Yuv420ToRgbPortable(const uint8_t* yuv, int width, int height, uint32_t* bgra, int stride) {
    if (width < 1 || height < 1) return;
    const Yuv420Layout layout(width, height);
    const uint8_t* uPlane = yuv + layout.uOffset;
    const uint8_t* vPlane = yuv + layout.vOffset;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = pixelrows::Row(bgra, stride, y);
        const uint8_t* luma = yuv + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const std::size_t at = layout.Chroma(x, y);
            const int c = std::max<int>(luma[x], 16) * 298 - 4640;
            const int u = uPlane[at] - 128;
            const int v = vPlane[at] - 128;
            row[4 * x] = ClampToByte((c + 516 * u) >> 8);
            row[4 * x + 1] = ClampToByte((c - 100 * u - 208 * v) >> 8);
            row[4 * x + 2] = ClampToByte((c + 409 * v) >> 8);
            row[4 * x + 3] = 255;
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
