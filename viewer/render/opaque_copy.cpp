#include "viewer/render/opaque_copy.h"

#include "host/capture/codec/tile_pixels.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorlyn::render {

namespace {
constexpr std::uint32_t kOpaque = 0xFF000000u;
}  // namespace

void CopyOpaquePortable(const std::uint32_t* source, std::uint32_t* destination, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) destination[i] = source[i] | kOpaque;
}

void CopyOpaqueSse2(const std::uint32_t* source, std::uint32_t* destination, std::size_t count) {
#if defined(__SSE2__)
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(kOpaque));
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_or_si128(a, opaque));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i + 4), _mm_or_si128(b, opaque));
    }
    CopyOpaquePortable(source + i, destination + i, count - i);
#else
    CopyOpaquePortable(source, destination, count);
#endif
}

PixelRunCopy SelectOpaqueCopy() {
    if (HasAvx2Support()) return CopyOpaqueAvx2;
#if defined(__SSE2__)
    return CopyOpaqueSse2;
#else
    return CopyOpaquePortable;
#endif
}

void CopyPixels(const std::uint32_t* source, std::uint32_t* destination, std::size_t count) {
    std::memcpy(destination, source, count * sizeof(std::uint32_t));
}

}  // namespace vorlyn::render
