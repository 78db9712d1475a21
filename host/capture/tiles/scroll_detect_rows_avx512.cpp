// AVX-512 form of the scroll detector's row hashing; flatness and comparison stay on the AVX2 form, which already
// reads memory as fast as it comes. This file alone is compiled with AVX-512 on x86-64, so it uses only intrinsics
// and file-local helpers: an inline function shared with other files could be emitted here with AVX-512 instructions
// and then picked by the linker for callers on processors without it.

#include "host/capture/tiles/scroll_detect_rows.h"

#include "platform/vector_intrinsics.h"

namespace vorlyn::scrollrows {

#if defined(__x86_64__)

namespace {

constexpr int kSpansPerVector = 8;
constexpr int kMaxGroups = 4;
constexpr int kBatch = kMaxGroups * kSpansPerVector;

uint32_t PixelAt(const uint8_t* span, int i) {
    uint32_t pixel;
    __builtin_memcpy(&pixel, span + static_cast<long>(i) * 4, sizeof pixel);
    return pixel;
}

__m256i Load8(const uint8_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }

// Pixels i .. i + 7 of eight spans, transposed: columns[j] holds pixel i + j of spans 0 .. 7 as 32-bit words.
[[gnu::always_inline]] inline void TransposeBlock(const uint8_t* const* eight, int i, __m256i (&columns)[8]) {
    __m256i r[8];
    for (int k = 0; k < 8; ++k) r[k] = Load8(eight[k] + 4 * i);
    __m256i t[8];
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_epi32(r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_epi32(r[k], r[k + 1]);
    }
    // Per 128-bit half, u[0..3] hold pixel 0..3 (low half) and 4..7 (high half) of spans 0..3; u[4..7] of spans 4..7.
    __m256i u[8];
    for (int half = 0; half < 8; half += 4) {
        u[half] = _mm256_unpacklo_epi64(t[half], t[half + 2]);
        u[half + 1] = _mm256_unpackhi_epi64(t[half], t[half + 2]);
        u[half + 2] = _mm256_unpacklo_epi64(t[half + 1], t[half + 3]);
        u[half + 3] = _mm256_unpackhi_epi64(t[half + 1], t[half + 3]);
    }
    for (int j = 0; j < 4; ++j) {
        columns[j] = _mm256_permute2x128_si256(u[j], u[j + 4], 0x20);
        columns[j + 4] = _mm256_permute2x128_si256(u[j], u[j + 4], 0x31);
    }
}

// One FNV step of eight 64-bit hashes; `pixels` holds a 32-bit word per 64-bit lane.
__m512i FnvStep(__m512i hash, __m512i pixels) {
    return _mm512_mullo_epi64(_mm512_xor_si512(hash, pixels), _mm512_set1_epi64(static_cast<long long>(kFnvPrime)));
}

// Hashes groups of eight spans, one span per 64-bit lane; the groups' steps interleave so that each covers the
// others' multiply latency.
template <int groups>
void HashGroups(const uint8_t* const (&spans)[kBatch], int w, uint64_t* hashes) {
    __m512i h[groups];
    for (int g = 0; g < groups; ++g) h[g] = _mm512_set1_epi64(static_cast<long long>(kFnvOffset));
    int i = 0;
    for (; i + 8 <= w; i += 8) {
        __m256i columns[groups][8];
        for (int g = 0; g < groups; ++g) TransposeBlock(spans + kSpansPerVector * g, i, columns[g]);
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
#pragma GCC unroll 4
            for (int g = 0; g < groups; ++g) h[g] = FnvStep(h[g], _mm512_cvtepu32_epi64(columns[g][j]));
        }
    }
    for (; i < w; ++i) {
        for (int g = 0; g < groups; ++g) {
            const uint8_t* const* eight = spans + kSpansPerVector * g;
            const __m512i pixels =
                _mm512_setr_epi64(PixelAt(eight[0], i), PixelAt(eight[1], i), PixelAt(eight[2], i),
                                  PixelAt(eight[3], i), PixelAt(eight[4], i), PixelAt(eight[5], i),
                                  PixelAt(eight[6], i), PixelAt(eight[7], i));
            h[g] = FnvStep(h[g], pixels);
        }
    }
    for (int g = 0; g < groups; ++g) _mm512_storeu_si512(hashes + kSpansPerVector * g, h[g]);
}

void HashSpans(const uint8_t* const* spans, int count, int w, uint64_t* hashes) {
    for (int k = 0; k < count; k += kBatch) {
        const int n = count - k < kBatch ? count - k : kBatch;
        // A short batch repeats its last span to fill its last vector; those lanes' hashes are dropped.
        const uint8_t* batch[kBatch];
        for (int j = 0; j < kBatch; ++j) batch[j] = spans[k + (j < n ? j : n - 1)];
        alignas(64) uint64_t out[kBatch];
        switch ((n + kSpansPerVector - 1) / kSpansPerVector) {
            case 1: HashGroups<1>(batch, w, out); break;
            case 2: HashGroups<2>(batch, w, out); break;
            case 3: HashGroups<3>(batch, w, out); break;
            default: HashGroups<4>(batch, w, out); break;
        }
        for (int j = 0; j < n; ++j) hashes[k + j] = out[j];
    }
}

}  // namespace

const RowKernels& Avx512RowKernels() {
    static const RowKernels kernels{HashSpans, Avx2RowKernels().markFlatSpans, Avx2RowKernels().markEqualPairs};
    return kernels;
}

#else

const RowKernels& Avx512RowKernels() { return PortableRowKernels(); }

#endif

}  // namespace vorlyn::scrollrows
