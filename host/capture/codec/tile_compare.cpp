/*
 * Tells whether two tiles differ in colour, ignoring the top byte of each pixel.
 * SimdTileDiffersRgb asks HasAvx2Support on each call and passes the tiles to the AVX2 or the
 * portable comparison. One stride serves both pictures, and the portable scan stops at the first
 * group that differs.
 */
#include "host/capture/codec/pixel_rows.h"
#include "host/capture/codec/tile_pixels.h"

#include "platform/cpu_features.h"

namespace vorlyn {

namespace {

constexpr uint32_t kRgbMask = 0x00FFFFFFu;

}  // namespace

bool HasAvx2Support() { return platform::HasAvx2(); }

bool SimdTileDiffersRgbPortable(const uint32_t* a, const uint32_t* b, int stride, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* rowA = pixelrows::Row(a, stride, y);
        const uint8_t* rowB = pixelrows::Row(b, stride, y);
        int x = 0;
        for (; x + 4 <= width; x += 4) {
            // A bit that differs in one of the four pixels survives the OR, so a single branch
            // covers them all.
            const uint32_t diff = ((pixelrows::Load(rowA, x) ^ pixelrows::Load(rowB, x)) |
                                   (pixelrows::Load(rowA, x + 1) ^ pixelrows::Load(rowB, x + 1)) |
                                   (pixelrows::Load(rowA, x + 2) ^ pixelrows::Load(rowB, x + 2)) |
                                   (pixelrows::Load(rowA, x + 3) ^ pixelrows::Load(rowB, x + 3)));
            if ((diff & kRgbMask) != 0) return true;
        }
        for (; x < width; ++x) {
            if (((pixelrows::Load(rowA, x) ^ pixelrows::Load(rowB, x)) & kRgbMask) != 0) return true;
        }
    }
    // Also the answer for an empty tile.
    return false;
}

bool SimdTileDiffersRgb(const uint32_t* a, const uint32_t* b, int stride, int width, int height) {
    if (HasAvx2Support()) return SimdTileDiffersRgbAvx2(a, b, stride, width, height);
    return SimdTileDiffersRgbPortable(a, b, stride, width, height);
}

}  // namespace vorlyn
