// Built with AVX-512 enabled: reached only through ConvertRowPairAvx512, which asks the processor first.

#include "platform/cpu_features.h"
#include "platform/media/bgra_to_nv12_coefficients.h"
#include "platform/media/bgra_to_nv12_rows.h"
#include "platform/vector_intrinsics.h"

namespace vorlyn::platform::nv12rows {

#if defined(__AVX512F__) && defined(__AVX512BW__)

namespace {

__m512i CoefficientPair(int low, int high) {
    return _mm512_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(high) << 16) |
                                              (static_cast<std::uint32_t>(low) & 0xFFFF)));
}

struct Avx512Constants {
    __m512i lowBytes = _mm512_set1_epi32(0x00FF00FF);
    __m512i yBR = CoefficientPair(kYB, kYR), yG = CoefficientPair(kYG, 0);
    __m512i cbBR = CoefficientPair(kCbB, kCbR), cbG = CoefficientPair(kCbG, 0);
    __m512i crBR = CoefficientPair(kCrB, kCrR), crG = CoefficientPair(kCrG, 0);
    // The offsets are whole multiples of the divisor, so adding them before the shift gives the same result.
    __m512i lumaRound = _mm512_set1_epi32(kLumaRound + (16 << 15));
    __m512i chromaRound = _mm512_set1_epi32(kChromaRound + (128 << 17));
    // Lanes 0, 2, .. 30 and 1, 3, .. 31 of a pair of vectors: the left and right pixel of each pair.
    __m512i leftPixels = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    __m512i rightPixels = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
    // The packing instructions work within 128-bit quarters; these put their output back in order.
    __m512i dwordsInOrder = _mm512_set_epi32(15, 11, 7, 3, 14, 10, 6, 2, 13, 9, 5, 1, 12, 8, 4, 0);
    __m512i qwordsInOrder = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
};

// The B|R and G|A pairs of 16 bits of sixteen pixels, one pixel per 32-bit lane.
struct Channels {
    __m512i br, ga;
};

Channels Split(__m512i pixels, const Avx512Constants& k) {
    return {_mm512_and_si512(pixels, k.lowBytes), _mm512_srli_epi16(pixels, 8)};
}

// Luma of sixteen pixels as 32-bit lanes.
__m512i Luma16(Channels c, const Avx512Constants& k) {
    const __m512i sum = _mm512_add_epi32(_mm512_madd_epi16(c.br, k.yBR), _mm512_madd_epi16(c.ga, k.yG));
    return _mm512_srai_epi32(_mm512_add_epi32(sum, k.lumaRound), 15);
}

// The luma bytes of a row's four vectors of pixels.
__m512i LumaBytes(const Channels* row, const Avx512Constants& k) {
    const __m512i words0 = _mm512_packs_epi32(Luma16(row[0], k), Luma16(row[1], k));
    const __m512i words1 = _mm512_packs_epi32(Luma16(row[2], k), Luma16(row[3], k));
    return _mm512_permutexvar_epi32(k.dwordsInOrder, _mm512_packus_epi16(words0, words1));
}

// The sums of each pixel pair's 2 x 2 block (at most 1020 in each 16-bit half), in order, from two vectors of
// each row.
__m512i BlockSums(__m512i top0, __m512i bottom0, __m512i top1, __m512i bottom1, const Avx512Constants& k) {
    const __m512i columns0 = _mm512_add_epi16(top0, bottom0);
    const __m512i columns1 = _mm512_add_epi16(top1, bottom1);
    return _mm512_add_epi16(_mm512_permutex2var_epi32(columns0, k.leftPixels, columns1),
                            _mm512_permutex2var_epi32(columns0, k.rightPixels, columns1));
}

__m512i Chroma(__m512i br, __m512i ga, __m512i cBR, __m512i cG, const Avx512Constants& k) {
    const __m512i sum = _mm512_add_epi32(_mm512_madd_epi16(br, cBR), _mm512_madd_epi16(ga, cG));
    return _mm512_srai_epi32(_mm512_add_epi32(sum, k.chromaRound), 17);
}

// Cb in the low and Cr in the high 16 bits of each lane, for the sixteen pixel pairs of two vectors of each row.
// Both lie within 16..240, so neither reaches into the other's half.
__m512i CbCr(const Channels* top, const Channels* bottom, const Avx512Constants& k) {
    const __m512i br = BlockSums(top[0].br, bottom[0].br, top[1].br, bottom[1].br, k);
    const __m512i ga = BlockSums(top[0].ga, bottom[0].ga, top[1].ga, bottom[1].ga, k);
    const __m512i cb = Chroma(br, ga, k.cbBR, k.cbG, k);
    const __m512i cr = Chroma(br, ga, k.crBR, k.crG, k);
    return _mm512_or_si512(cb, _mm512_slli_epi32(cr, 16));
}

// The Cb Cr bytes of the rows' four vectors of pixels.
__m512i CbCrBytes(const Channels* top, const Channels* bottom, const Avx512Constants& k) {
    const __m512i bytes = _mm512_packus_epi16(CbCr(top, bottom, k), CbCr(top + 2, bottom + 2, k));
    return _mm512_permutexvar_epi64(k.qwordsInOrder, bytes);
}

// Sixty-four columns from `x`, reading and writing only those `columns` marks. Always inlined, so that a whole
// block's constant mask folds into plain loads and stores: masked stores cost much more on some processors.
[[gnu::always_inline]] inline void Convert64(const RowPair& rows, std::uint32_t x, __mmask64 columns,
                                             const Avx512Constants& k) {
    const std::size_t offset = std::size_t{x} * 4;
    Channels top[4], bottom[4];
    for (int i = 0; i < 4; ++i) {
        const auto lanes = static_cast<__mmask16>(columns >> (16 * i));
        top[i] = Split(_mm512_maskz_loadu_epi32(lanes, rows.bgraTop + offset + 64 * i), k);
        bottom[i] = Split(_mm512_maskz_loadu_epi32(lanes, rows.bgraBottom + offset + 64 * i), k);
    }
    _mm512_mask_storeu_epi8(rows.yTop + x, columns, LumaBytes(top, k));
    _mm512_mask_storeu_epi8(rows.yBottom + x, columns, LumaBytes(bottom, k));
    _mm512_mask_storeu_epi8(rows.uv + x, columns, CbCrBytes(top, bottom, k));
}

}  // namespace

bool ConvertRowPairAvx512(const RowPair& rows) {
    if (!HasAvx512()) return false;
    const Avx512Constants k;
    std::uint32_t x = 0;
    for (; x + 64 <= rows.width; x += 64) Convert64(rows, x, ~__mmask64{0}, k);
    if (x < rows.width) Convert64(rows, x, (__mmask64{1} << (rows.width - x)) - 1, k);  // fewer than 64 left
    return true;
}

#else

bool ConvertRowPairAvx512(const RowPair&) { return false; }

#endif

}  // namespace vorlyn::platform::nv12rows
