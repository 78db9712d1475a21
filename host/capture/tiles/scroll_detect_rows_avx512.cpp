// AVX-512 form of the scroll detector's row work. This file alone is compiled with AVX-512 on x86-64, so it uses
// only intrinsics and file-local helpers: an inline function shared with other files could be emitted here with
// AVX-512 instructions and then picked by the linker for callers on processors without it.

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

// Pixel i of eight spans as 32-bit words.
__m256i PixelsAt(const uint8_t* const* eight, int i) {
    return _mm256_setr_epi32(static_cast<int>(PixelAt(eight[0], i)), static_cast<int>(PixelAt(eight[1], i)),
                             static_cast<int>(PixelAt(eight[2], i)), static_cast<int>(PixelAt(eight[3], i)),
                             static_cast<int>(PixelAt(eight[4], i)), static_cast<int>(PixelAt(eight[5], i)),
                             static_cast<int>(PixelAt(eight[6], i)), static_cast<int>(PixelAt(eight[7], i)));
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
            h[g] = FnvStep(h[g], _mm512_cvtepu32_epi64(PixelsAt(spans + kSpansPerVector * g, i)));
        }
    }
    for (int g = 0; g < groups; ++g) _mm512_storeu_si512(hashes + kSpansPerVector * g, h[g]);
}

// Blocks of sixteen pixels; the last block of a span is loaded under a mask, so nothing past the span is read.
struct SpanBlocks {
    explicit SpanBlocks(int w) : full(w / 16), tailMask(static_cast<__mmask16>((1u << (w % 16)) - 1)) {}

    int full;
    __mmask16 tailMask;
};

// Lanes where the spans at a and b differ.
__mmask16 DifferingLanes(const uint8_t* a, const uint8_t* b, const SpanBlocks& blocks) {
    __mmask16 differs = 0;
    for (int block = 0; block < blocks.full; ++block) {
        differs |= _mm512_cmpneq_epi32_mask(_mm512_loadu_si512(a + 64 * block), _mm512_loadu_si512(b + 64 * block));
    }
    if (blocks.tailMask != 0) {
        const __m512i tailA = _mm512_maskz_loadu_epi32(blocks.tailMask, a + 64 * blocks.full);
        const __m512i tailB = _mm512_maskz_loadu_epi32(blocks.tailMask, b + 64 * blocks.full);
        differs |= _mm512_cmpneq_epi32_mask(tailA, tailB);
    }
    return differs;
}

// Whether every pixel of the span equals its first.
bool IsFlat(const uint8_t* span, const SpanBlocks& blocks) {
    const __m512i first = _mm512_set1_epi32(static_cast<int>(PixelAt(span, 0)));
    __mmask16 differs = 0;
    for (int block = 0; block < blocks.full; ++block) {
        differs |= _mm512_cmpneq_epi32_mask(_mm512_loadu_si512(span + 64 * block), first);
    }
    if (blocks.tailMask != 0) {
        differs |= _mm512_mask_cmpneq_epi32_mask(blocks.tailMask,
                                                 _mm512_maskz_loadu_epi32(blocks.tailMask, span + 64 * blocks.full),
                                                 first);
    }
    return differs == 0;
}

void HashColumn(const uint8_t* first, std::ptrdiff_t stride, int rows, int w, uint64_t* hashes, uint8_t* flat) {
    const SpanBlocks blocks(w);
    for (int r = 0; r < rows; r += kBatch) {
        const int n = rows - r < kBatch ? rows - r : kBatch;
        // A short batch repeats its last span to fill its last vector; those lanes' results are dropped.
        const uint8_t* batch[kBatch];
        for (int j = 0; j < kBatch; ++j) batch[j] = first + (r + (j < n ? j : n - 1)) * stride;
        alignas(64) uint64_t outHashes[kBatch];
        switch ((n + kSpansPerVector - 1) / kSpansPerVector) {
            case 1: HashGroups<1>(batch, w, outHashes); break;
            case 2: HashGroups<2>(batch, w, outHashes); break;
            case 3: HashGroups<3>(batch, w, outHashes); break;
            default: HashGroups<4>(batch, w, outHashes); break;
        }
        // The batch's spans are in the first-level cache now, so flatness costs a few compares each.
        for (int j = 0; j < n; ++j) {
            hashes[r + j] = outHashes[j];
            flat[r + j] = IsFlat(batch[j], blocks) ? 1 : 0;
        }
    }
}

int64_t CountEqualRows(const uint8_t* a, const uint8_t* b, std::ptrdiff_t stride, int rows, int w) {
    const SpanBlocks blocks(w);
    int64_t equal = 0;
    for (int r = 0; r < rows; ++r, a += stride, b += stride) equal += DifferingLanes(a, b, blocks) == 0 ? 1 : 0;
    return equal;
}

}  // namespace

const RowKernels& Avx512RowKernels() {
    static constexpr RowKernels kernels{HashColumn, CountEqualRows};
    return kernels;
}

#else

const RowKernels& Avx512RowKernels() { return PortableRowKernels(); }

#endif

}  // namespace vorlyn::scrollrows
