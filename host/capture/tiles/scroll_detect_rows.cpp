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

// Each FNV step waits on its multiply, so `chains` spans are hashed side by side to keep the multiplier busy.
template <int chains>
void HashGroup(const uint8_t* const* spans, int w, uint64_t* hashes) {
    uint64_t h[chains];
    for (int k = 0; k < chains; ++k) h[k] = kFnvOffset;
    for (int i = 0; i < w; ++i) {
        for (int k = 0; k < chains; ++k) h[k] = (h[k] ^ PixelAt(spans[k], i)) * kFnvPrime;
    }
    for (int k = 0; k < chains; ++k) hashes[k] = h[k];
}

void HashSpans(const uint8_t* const* spans, int count, int w, uint64_t* hashes) {
    int k = 0;
    for (; k + 8 <= count; k += 8) HashGroup<8>(spans + k, w, hashes + k);
    for (; k + 2 <= count; k += 2) HashGroup<2>(spans + k, w, hashes + k);
    if (k < count) HashGroup<1>(spans + k, w, hashes + k);
}

// Branch-free over the row, so the compiler can vectorise it.
bool IsFlat(const uint8_t* span, int w) {
    const uint32_t first = PixelAt(span, 0);
    uint32_t differs = 0;
    for (int i = 1; i < w; ++i) differs |= PixelAt(span, i) ^ first;
    return differs == 0;
}

void MarkFlatSpans(const uint8_t* const* spans, int count, int w, uint8_t* flat) {
    for (int k = 0; k < count; ++k) flat[k] = IsFlat(spans[k], w) ? 1 : 0;
}

void MarkEqualPairs(const uint8_t* const* spans, int pairs, int w, uint8_t* equal) {
    const std::size_t bytes = static_cast<std::size_t>(w) * 4;
    for (int k = 0; k < pairs; ++k) equal[k] = std::memcmp(spans[2 * k], spans[2 * k + 1], bytes) == 0 ? 1 : 0;
}

}  // namespace

const RowKernels& PortableRowKernels() {
    static constexpr RowKernels kernels{HashSpans, MarkFlatSpans, MarkEqualPairs};
    return kernels;
}

const RowKernels& ChosenRowKernels() {
    if (platform::HasAvx512()) return Avx512RowKernels();
    return HasAvx2Support() ? Avx2RowKernels() : PortableRowKernels();
}

}  // namespace vorlyn::scrollrows
