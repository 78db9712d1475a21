/*
 * Hashes, tests for flatness and compares tile rows without vector instructions, and picks the
 * kernel table the scroll detector runs with. HashColumn cuts a column into groups for HashGroup,
 * which gets a row's hash and its flatness from one pass over the pixels. The hashes must stay
 * equal to those of the AVX2 and AVX-512 forms, since ChosenRowKernels may hand out any of the
 * three tables.
 */
#include "host/capture/tiles/scroll_detect_rows.h"

#include <cstring>

#include "host/capture/codec/tile_pixels.h"
#include "platform/cpu_features.h"

namespace vorlyn::scrollrows {

namespace {

uint32_t PixelAt(const uint8_t* span, int i) {
    uint32_t pixel;
    std::memcpy(&pixel, span + static_cast<std::ptrdiff_t>(i) * 4, sizeof pixel);
    return pixel;
}

// Each FNV step waits on its multiply, so `chains` rows are hashed side by side to keep the multiplier busy.
template <int chains>
void HashGroup(const uint8_t* first, std::ptrdiff_t stride, int w, uint64_t* hashes, uint8_t* flat) {
    uint64_t h[chains];
    uint32_t firstPixel[chains];
    uint32_t differs[chains];
    for (int k = 0; k < chains; ++k) {
        h[k] = kFnvOffset;
        firstPixel[k] = PixelAt(first + k * stride, 0);
        differs[k] = 0;
    }
    for (int i = 0; i < w; ++i) {
        for (int k = 0; k < chains; ++k) {
            const uint32_t pixel = PixelAt(first + k * stride, i);
            h[k] = (h[k] ^ pixel) * kFnvPrime;
            // Gathers every bit that ever differs from the first pixel, so it ends at zero only
            // for a flat row.
            differs[k] |= pixel ^ firstPixel[k];
        }
    }
    for (int k = 0; k < chains; ++k) {
        hashes[k] = h[k];
        flat[k] = differs[k] == 0 ? 1 : 0;
    }
}

void HashColumn(const uint8_t* first, std::ptrdiff_t stride, int rows, int w, uint64_t* hashes, uint8_t* flat) {
    int r = 0;
    // Eleven rows go as one group of eight, one of two and one of one.
    for (; r + 8 <= rows; r += 8) HashGroup<8>(first + r * stride, stride, w, hashes + r, flat + r);
    for (; r + 2 <= rows; r += 2) HashGroup<2>(first + r * stride, stride, w, hashes + r, flat + r);
    if (r < rows) HashGroup<1>(first + r * stride, stride, w, hashes + r, flat + r);
}

int64_t CountEqualRows(const uint8_t* a, const uint8_t* b, std::ptrdiff_t stride, int rows, int w) {
    const std::size_t bytes = static_cast<std::size_t>(w) * 4;
    int64_t equal = 0;
    for (int r = 0; r < rows; ++r) equal += std::memcmp(a + r * stride, b + r * stride, bytes) == 0 ? 1 : 0;
    return equal;
}

}  // namespace

const RowKernels& PortableRowKernels() {
    static constexpr RowKernels kernels{HashColumn, CountEqualRows};
    return kernels;
}

const RowKernels& ChosenRowKernels() {
    // Asked first because processors with AVX-512 normally report AVX2 too, and the wider form
    // would otherwise not be reached.
    if (platform::HasAvx512()) return Avx512RowKernels();
    return HasAvx2Support() ? Avx2RowKernels() : PortableRowKernels();
}

}  // namespace vorlyn::scrollrows
