#include "platform/media/bgra_to_nv12_rows.h"

#include <algorithm>

#include "platform/media/bgra_to_nv12_coefficients.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorlyn::platform::nv12rows {

namespace {

std::uint8_t Luma(const std::uint8_t* p) {
    return static_cast<std::uint8_t>(16 + ((p[0] * kYB + p[2] * kYR + p[1] * kYG + kLumaRound) >> 15));
}

std::uint8_t Chroma(int sumB, int sumG, int sumR, int cB, int cG, int cR) {
    return static_cast<std::uint8_t>(
        std::clamp(128 + ((sumB * cB + sumR * cR + sumG * cG + kChromaRound) >> 17), 0, 255));
}

}  // namespace

void ConvertColumns(const RowPair& rows, std::uint32_t from) {
    for (std::uint32_t x = from; x < rows.width; x += 2) {
        const std::uint8_t* top = rows.bgraTop + std::size_t{x} * 4;
        const std::uint8_t* bottom = rows.bgraBottom + std::size_t{x} * 4;
        rows.yTop[x] = Luma(top);
        rows.yTop[x + 1] = Luma(top + 4);
        rows.yBottom[x] = Luma(bottom);
        rows.yBottom[x + 1] = Luma(bottom + 4);
        const int sumB = top[0] + top[4] + bottom[0] + bottom[4];
        const int sumG = top[1] + top[5] + bottom[1] + bottom[5];
        const int sumR = top[2] + top[6] + bottom[2] + bottom[6];
        rows.uv[x] = Chroma(sumB, sumG, sumR, kCbB, kCbG, kCbR);
        rows.uv[x + 1] = Chroma(sumB, sumG, sumR, kCrB, kCrG, kCrR);
    }
}

namespace {

#if defined(__SSE2__)

// Pairs of 16-bit coefficients for _mm_madd_epi16: (low, high) in every 32-bit lane.
__m128i CoefficientPair(int low, int high) {
    return _mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(high) << 16) |
                                           (static_cast<std::uint32_t>(low) & 0xFFFF)));
}

struct Sse2Constants {
    __m128i lowBytes = _mm_set1_epi32(0x00FF00FF);
    __m128i yBR = CoefficientPair(kYB, kYR), yG = CoefficientPair(kYG, 0);
    __m128i cbBR = CoefficientPair(kCbB, kCbR), cbG = CoefficientPair(kCbG, 0);
    __m128i crBR = CoefficientPair(kCrB, kCrR), crG = CoefficientPair(kCrG, 0);
    __m128i lumaRound = _mm_set1_epi32(kLumaRound), chromaRound = _mm_set1_epi32(kChromaRound);
    __m128i lumaOffset = _mm_set1_epi32(16), chromaOffset = _mm_set1_epi32(128);
};

// Luma of four pixels as 32-bit lanes. Each pixel's lane splits into B|R and G|A pairs of 16 bits.
__m128i Luma4(__m128i pixels, const Sse2Constants& k) {
    const __m128i br = _mm_and_si128(pixels, k.lowBytes);
    const __m128i ga = _mm_and_si128(_mm_srli_epi32(pixels, 8), k.lowBytes);
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(br, k.yBR), _mm_madd_epi16(ga, k.yG));
    return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(sum, k.lumaRound), 15), k.lumaOffset);
}

__m128i Chroma(__m128i sumBR, __m128i sumGA, __m128i cBR, __m128i cG, const Sse2Constants& k) {
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(sumBR, cBR), _mm_madd_epi16(sumGA, cG));
    return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(sum, k.chromaRound), 17), k.chromaOffset);
}

// Lanes 0 and 2 of `a` and of `b`, in that order.
__m128i EvenLanes(__m128i a, __m128i b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

#endif

}  // namespace

void ConvertRowPairPortable(const RowPair& rows) { ConvertColumns(rows, 0); }

bool ConvertRowPairSse2(const RowPair& rows) {
#if defined(__SSE2__)
    const Sse2Constants k;
    std::uint32_t x = 0;
    for (; x + 8 <= rows.width; x += 8) {
        const std::size_t offset = std::size_t{x} * 4;
        const __m128i top0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.bgraTop + offset));
        const __m128i top1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.bgraTop + offset + 16));
        const __m128i bottom0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.bgraBottom + offset));
        const __m128i bottom1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.bgraBottom + offset + 16));

        const __m128i yTop = _mm_packs_epi32(Luma4(top0, k), Luma4(top1, k));
        const __m128i yBottom = _mm_packs_epi32(Luma4(bottom0, k), Luma4(bottom1, k));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.yTop + x), _mm_packus_epi16(yTop, yTop));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.yBottom + x), _mm_packus_epi16(yBottom, yBottom));

        // Column sums of the two rows (at most 510 in each 16-bit half), then each pixel pair's sum in the
        // even lanes (at most 1020).
        const auto blockSums = [&k](__m128i top, __m128i bottom, int shift) {
            const __m128i columns =
                _mm_add_epi16(_mm_and_si128(_mm_srli_epi32(top, shift), k.lowBytes),
                              _mm_and_si128(_mm_srli_epi32(bottom, shift), k.lowBytes));
            return _mm_add_epi16(columns, _mm_srli_epi64(columns, 32));
        };
        const __m128i br = EvenLanes(blockSums(top0, bottom0, 0), blockSums(top1, bottom1, 0));
        const __m128i ga = EvenLanes(blockSums(top0, bottom0, 8), blockSums(top1, bottom1, 8));
        const __m128i cb = Chroma(br, ga, k.cbBR, k.cbG, k);
        const __m128i cr = Chroma(br, ga, k.crBR, k.crG, k);
        const __m128i pairs = _mm_packs_epi32(_mm_unpacklo_epi32(cb, cr), _mm_unpackhi_epi32(cb, cr));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.uv + x), _mm_packus_epi16(pairs, pairs));
    }
    ConvertColumns(rows, x);
    return true;
#else
    (void)rows;
    return false;
#endif
}

void ConvertRowPair(const RowPair& rows) {
    if (!ConvertRowPairAvx512(rows) && !ConvertRowPairAvx2(rows) && !ConvertRowPairSse2(rows)) {
        ConvertRowPairPortable(rows);
    }
}

}  // namespace vorlyn::platform::nv12rows
