#include "viewer/render/opaque_copy.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace vorlyn::render {

void CopyOpaqueAvx2(const std::uint32_t* source, std::uint32_t* destination, std::size_t count) {
#if defined(__AVX2__)
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t i = 0;
    // A tile row is 32 pixels: four registers.
    for (; i + 32 <= count; i += 32) {
        const auto* in = reinterpret_cast<const __m256i*>(source + i);
        auto* out = reinterpret_cast<__m256i*>(destination + i);
        const __m256i a = _mm256_loadu_si256(in);
        const __m256i b = _mm256_loadu_si256(in + 1);
        const __m256i c = _mm256_loadu_si256(in + 2);
        const __m256i d = _mm256_loadu_si256(in + 3);
        _mm256_storeu_si256(out, _mm256_or_si256(a, opaque));
        _mm256_storeu_si256(out + 1, _mm256_or_si256(b, opaque));
        _mm256_storeu_si256(out + 2, _mm256_or_si256(c, opaque));
        _mm256_storeu_si256(out + 3, _mm256_or_si256(d, opaque));
    }
    for (; i + 8 <= count; i += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), _mm256_or_si256(a, opaque));
    }
    CopyOpaquePortable(source + i, destination + i, count - i);
#else
    CopyOpaquePortable(source, destination, count);
#endif
}

}  // namespace vorlyn::render
