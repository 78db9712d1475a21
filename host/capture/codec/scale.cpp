/*
 * Halves and doubles pictures of four 8-bit channels per pixel whose rows are packed without
 * padding. Downscale2x2Rgba averages 2x2 blocks; Upsample2xRgba keeps source pixels at even
 * positions, averages neighbours at odd ones and repeats the last computed column and row where
 * the target is larger. Both reach the source through PixelBytes and treat the four channels
 * alike, alpha included.
 */
#include <algorithm>
#include <cstddef>

#include "host/capture/codec/tile_pixels.h"

namespace vorlyn {

namespace {

// Widening y first keeps the offset out of int arithmetic, which a large picture could overflow.
const uint8_t* PixelBytes(const uint32_t* picture, int width, int x, int y) {
    return reinterpret_cast<const uint8_t*>(picture) + (static_cast<std::ptrdiff_t>(y) * width + x) * 4;
}

}  // namespace

void Downscale2x2Rgba(const uint32_t* src, int width, int height, uint32_t* dst) {
    if (width < 2 || height < 2) return;
    // An odd last column or row is dropped: 5x3 gives 2x1, so 2 * x + 1 and 2 * y + 1 stay inside
    // the source.
    const int outWidth = width / 2;
    const int outHeight = height / 2;
    auto* out = reinterpret_cast<uint8_t*>(dst);
    for (int y = 0; y < outHeight; ++y) {
        for (int x = 0; x < outWidth; ++x) {
            const uint8_t* top = PixelBytes(src, width, 2 * x, 2 * y);
            const uint8_t* bottom = PixelBytes(src, width, 2 * x, 2 * y + 1);
            uint8_t* target = out + (static_cast<std::ptrdiff_t>(y) * outWidth + x) * 4;
            for (int c = 0; c < 4; ++c) {
                // Adding 2 rounds to nearest: 10, 11, 11, 11 sum to 43, and 45 >> 2 is 11 where 43
                // >> 2 would be 10.
                target[c] = static_cast<uint8_t>((top[c] + top[4 + c] + bottom[c] + bottom[4 + c] + 2) >> 2);
            }
        }
    }
}

void Upsample2xRgba(const uint32_t* src, int width, int height, uint32_t* dst, int dstWidth, int dstHeight) {
    if (width < 1 || height < 1 || dstWidth < 1 || dstHeight < 1) return;
    auto* out = reinterpret_cast<uint8_t*>(dst);
    const std::size_t dstRowBytes = static_cast<std::size_t>(dstWidth) * 4;
    const int computedWidth = std::min(dstWidth, 2 * width);
    const int computedHeight = std::min(dstHeight, 2 * height);
    for (int outY = 0; outY < computedHeight; ++outY) {
        const int y = outY / 2;
        // The last source row is its own neighbour: at height 3, outY 5 gives y = 2 and yBelow =
        // 2.
        const int yBelow = (outY & 1) ? std::min(y + 1, height - 1) : y;
        uint8_t* row = out + outY * dstRowBytes;
        for (int outX = 0; outX < computedWidth; ++outX) {
            const int x = outX / 2;
            const int xRight = (outX & 1) ? std::min(x + 1, width - 1) : x;
            const uint8_t* a = PixelBytes(src, width, x, y);
            const uint8_t* b = PixelBytes(src, width, xRight, y);
            const uint8_t* c = PixelBytes(src, width, x, yBelow);
            const uint8_t* d = PixelBytes(src, width, xRight, yBelow);
            uint8_t* target = row + static_cast<std::size_t>(outX) * 4;
            const bool oddX = outX & 1;
            const bool oddY = outY & 1;
            for (int k = 0; k < 4; ++k) {
                if (oddX && oddY) {
                    target[k] = static_cast<uint8_t>((a[k] + b[k] + c[k] + d[k] + 2) >> 2);
                } else if (oddX) {
                    target[k] = static_cast<uint8_t>((a[k] + b[k] + 1) >> 1);
                } else if (oddY) {
                    target[k] = static_cast<uint8_t>((a[k] + c[k] + 1) >> 1);
                } else {
                    target[k] = a[k];
                }
            }
        }
        const uint8_t* last = row + static_cast<std::size_t>(computedWidth - 1) * 4;
        for (int outX = computedWidth; outX < dstWidth; ++outX) {
            std::copy_n(last, 4, row + static_cast<std::size_t>(outX) * 4);
        }
    }
    // Runs last because the row it copies must already be padded to full width.
    const uint8_t* lastRow = out + (computedHeight - 1) * dstRowBytes;
    for (int outY = computedHeight; outY < dstHeight; ++outY) {
        std::copy_n(lastRow, dstRowBytes, out + outY * dstRowBytes);
    }
}

}  // namespace vorlyn
