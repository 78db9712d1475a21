// AVX2 forms of the scroll detector's row work. This file alone is compiled with -mavx2 on x86-64, so it uses only
// intrinsics and file-local helpers: an inline function shared with other files could be emitted here with AVX2
// instructions and then picked by the linker for callers on processors without it.

#include "host/capture/tiles/scroll_detect_rows.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vorlyn::scrollrows {

#if defined(__x86_64__)

namespace {

constexpr int kSpansPerVector = 4;
constexpr int kMaxGroups = 4;
constexpr int kBatch = kMaxGroups * kSpansPerVector;

uint32_t PixelAt(const uint8_t* span, int i) {
    uint32_t pixel;
    __builtin_memcpy(&pixel, span + static_cast<long>(i) * 4, sizeof pixel);
    return pixel;
}

__m256i Load8(const uint8_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }

// One FNV step of four 64-bit hashes; `pixels` holds a 32-bit word per 64-bit lane. AVX2 has no 64-bit multiply:
// with x = H * 2^32 + L and the prime 2^40 + 0x1B3, x * prime = L * 0x1B3 + (H * 0x1B3 + (L << 8)) * 2^32 (mod 2^64).
__m256i FnvStep(__m256i hash, __m256i pixels) {
    const __m256i lowPrime = _mm256_set1_epi64x(static_cast<long long>(kFnvPrime & 0xFFFFFFFFu));
    const __m256i x = _mm256_xor_si256(hash, pixels);
    const __m256i high =
        _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), lowPrime), _mm256_slli_epi64(x, 8));
    return _mm256_add_epi64(_mm256_mul_epu32(x, lowPrime), _mm256_slli_epi64(high, 32));
}

__m128i Load4(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// Hashes groups of four spans, one span per 64-bit lane, so each vector carries four independent chains; the
// groups' steps interleave so that each covers the others' multiply latency.
template <int groups>
void HashGroups(const uint8_t* const (&spans)[kBatch], int w, uint64_t* hashes) {
    __m256i h[groups];
    for (int g = 0; g < groups; ++g) h[g] = _mm256_set1_epi64x(static_cast<long long>(kFnvOffset));
    int i = 0;
    for (; i + 4 <= w; i += 4) {
        __m256i columns[groups][4];
#pragma GCC unroll 4
        for (int g = 0; g < groups; ++g) {
            const uint8_t* const* four = spans + kSpansPerVector * g;
            const __m128i r0 = Load4(four[0] + 4 * i);
            const __m128i r1 = Load4(four[1] + 4 * i);
            const __m128i r2 = Load4(four[2] + 4 * i);
            const __m128i r3 = Load4(four[3] + 4 * i);
            // A 4x4 transpose: column j holds pixel j of the four spans.
            const __m128i low01 = _mm_unpacklo_epi32(r0, r1);
            const __m128i low23 = _mm_unpacklo_epi32(r2, r3);
            const __m128i high01 = _mm_unpackhi_epi32(r0, r1);
            const __m128i high23 = _mm_unpackhi_epi32(r2, r3);
            columns[g][0] = _mm256_cvtepu32_epi64(_mm_unpacklo_epi64(low01, low23));
            columns[g][1] = _mm256_cvtepu32_epi64(_mm_unpackhi_epi64(low01, low23));
            columns[g][2] = _mm256_cvtepu32_epi64(_mm_unpacklo_epi64(high01, high23));
            columns[g][3] = _mm256_cvtepu32_epi64(_mm_unpackhi_epi64(high01, high23));
        }
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
#pragma GCC unroll 4
            for (int g = 0; g < groups; ++g) h[g] = FnvStep(h[g], columns[g][j]);
        }
    }
    for (; i < w; ++i) {
        for (int g = 0; g < groups; ++g) {
            const uint8_t* const* four = spans + kSpansPerVector * g;
            const __m256i pixels = _mm256_setr_epi64x(PixelAt(four[0], i), PixelAt(four[1], i),
                                                      PixelAt(four[2], i), PixelAt(four[3], i));
            h[g] = FnvStep(h[g], pixels);
        }
    }
    for (int g = 0; g < groups; ++g) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(hashes + kSpansPerVector * g), h[g]);
    }
}

// Whether the spans at a and b hold the same w pixels.
bool SameSpan(const uint8_t* a, const uint8_t* b, int w) {
    __m256i differs = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= w; i += 8) differs = _mm256_or_si256(differs, _mm256_xor_si256(Load8(a + 4 * i), Load8(b + 4 * i)));
    uint32_t tail = 0;
    for (; i < w; ++i) tail |= PixelAt(a, i) ^ PixelAt(b, i);
    return _mm256_testz_si256(differs, differs) && tail == 0;
}

// Whether every pixel of the span equals its first.
bool IsFlat(const uint8_t* span, int w) {
    const uint32_t firstPixel = PixelAt(span, 0);
    const __m256i broadcast = _mm256_set1_epi32(static_cast<int>(firstPixel));
    __m256i differs = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= w; i += 8) differs = _mm256_or_si256(differs, _mm256_xor_si256(Load8(span + 4 * i), broadcast));
    uint32_t tail = 0;
    for (; i < w; ++i) tail |= PixelAt(span, i) ^ firstPixel;
    return _mm256_testz_si256(differs, differs) && tail == 0;
}

void HashColumn(const uint8_t* first, std::ptrdiff_t stride, int rows, int w, uint64_t* hashes, uint8_t* flat) {
    for (int r = 0; r < rows; r += kBatch) {
        const int n = rows - r < kBatch ? rows - r : kBatch;
        // A short batch repeats its last span to fill its last vector; those lanes' results are dropped.
        const uint8_t* batch[kBatch];
        for (int j = 0; j < kBatch; ++j) batch[j] = first + (r + (j < n ? j : n - 1)) * stride;
        alignas(32) uint64_t outHashes[kBatch];
        switch ((n + kSpansPerVector - 1) / kSpansPerVector) {
            case 1: HashGroups<1>(batch, w, outHashes); break;
            case 2: HashGroups<2>(batch, w, outHashes); break;
            case 3: HashGroups<3>(batch, w, outHashes); break;
            default: HashGroups<4>(batch, w, outHashes); break;
        }
        // The batch's spans are in the first-level cache now, so flatness costs a few compares each.
        for (int j = 0; j < n; ++j) {
            hashes[r + j] = outHashes[j];
            flat[r + j] = IsFlat(batch[j], w) ? 1 : 0;
        }
    }
}

int64_t CountEqualRows(const uint8_t* a, const uint8_t* b, std::ptrdiff_t stride, int rows, int w) {
    int64_t equal = 0;
    for (int r = 0; r < rows; ++r, a += stride, b += stride) equal += SameSpan(a, b, w) ? 1 : 0;
    return equal;
}

}  // namespace

const RowKernels& Avx2RowKernels() {
    static constexpr RowKernels kernels{HashColumn, CountEqualRows};
    return kernels;
}

#else

const RowKernels& Avx2RowKernels() { return PortableRowKernels(); }

#endif

}  // namespace vorlyn::scrollrows
