// Built with AVX2 enabled: reached only through ConvertRowPairAvx2, which asks the processor first.

#include "platform/cpu_features.h"
#include "platform/media/bgra_to_nv12_coefficients.h"
#include "platform/media/bgra_to_nv12_rows.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace vorlyn::platform::nv12rows {

#if defined(__AVX2__)

namespace {

__m256i CoefficientPair(int low, int high) {
    return _mm256_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(high) << 16) |
                                              (static_cast<std::uint32_t>(low) & 0xFFFF)));
}

struct Avx2Constants {
    __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
    __m256i yBR = CoefficientPair(kYB, kYR), yG = CoefficientPair(kYG, 0);
    __m256i cbBR = CoefficientPair(kCbB, kCbR), cbG = CoefficientPair(kCbG, 0);
    __m256i crBR = CoefficientPair(kCrB, kCrR), crG = CoefficientPair(kCrG, 0);
    __m256i lumaRound = _mm256_set1_epi32(kLumaRound), chromaRound = _mm256_set1_epi32(kChromaRound);
    __m256i lumaOffset = _mm256_set1_epi32(16), chromaOffset = _mm256_set1_epi32(128);
};

// Luma of eight pixels as 32-bit lanes; each pixel's lane splits into B|R and G|A pairs of 16 bits.
__m256i Luma8(__m256i pixels, const Avx2Constants& k) {
    const __m256i br = _mm256_and_si256(pixels, k.lowBytes);
    const __m256i ga = _mm256_and_si256(_mm256_srli_epi32(pixels, 8), k.lowBytes);
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(br, k.yBR), _mm256_madd_epi16(ga, k.yG));
    return _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(sum, k.lumaRound), 15), k.lumaOffset);
}

__m256i Chroma(__m256i sumBR, __m256i sumGA, __m256i cBR, __m256i cG, const Avx2Constants& k) {
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(sumBR, cBR), _mm256_madd_epi16(sumGA, cG));
    return _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(sum, k.chromaRound), 17), k.chromaOffset);
}

// The packing instructions work within 128-bit halves; this puts the four 64-bit quarters back in order after
// a pack of (a, b) whose halves came out as a-low, b-low | a-high, b-high.
__m256i InOrder(__m256i packed) { return _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)); }

// 32-bit lanes to bytes: sixteen values from two vectors of eight, stored as sixteen bytes.
void StoreBytes(std::uint8_t* to, __m256i a, __m256i b) {
    const __m256i words = InOrder(_mm256_packs_epi32(a, b));
    const __m256i bytes = _mm256_packus_epi16(words, words);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 8), _mm256_extracti128_si256(bytes, 1));
}

}  // namespace

bool ConvertRowPairAvx2(const RowPair& rows) {
    if (!HasAvx2()) return false;
    const Avx2Constants k;
    std::uint32_t x = 0;
    for (; x + 16 <= rows.width; x += 16) {
        const std::size_t offset = std::size_t{x} * 4;
        const __m256i top0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.bgraTop + offset));
        const __m256i top1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.bgraTop + offset + 32));
        const __m256i bottom0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.bgraBottom + offset));
        const __m256i bottom1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.bgraBottom + offset + 32));
        StoreBytes(rows.yTop + x, Luma8(top0, k), Luma8(top1, k));
        StoreBytes(rows.yBottom + x, Luma8(bottom0, k), Luma8(bottom1, k));

        // Column sums of the two rows (at most 510 in each 16-bit half), then each pixel pair's sum in the
        // even lanes (at most 1020).
        const auto blockSums = [&k](__m256i top, __m256i bottom, int shift) {
            const __m256i columns =
                _mm256_add_epi16(_mm256_and_si256(_mm256_srli_epi32(top, shift), k.lowBytes),
                                 _mm256_and_si256(_mm256_srli_epi32(bottom, shift), k.lowBytes));
            return _mm256_add_epi16(columns, _mm256_srli_epi64(columns, 32));
        };
        // Even lanes of both: pairs 0, 1, 4, 5 | 2, 3, 6, 7.
        const auto evenLanes = [](__m256i a, __m256i b) {
            return _mm256_castps_si256(
                _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
        };
        const __m256i br = evenLanes(blockSums(top0, bottom0, 0), blockSums(top1, bottom1, 0));
        const __m256i ga = evenLanes(blockSums(top0, bottom0, 8), blockSums(top1, bottom1, 8));
        const __m256i cb = Chroma(br, ga, k.cbBR, k.cbG, k);
        const __m256i cr = Chroma(br, ga, k.crBR, k.crG, k);
        // Cb Cr of pairs 0, 1 | 2, 3 and of 4, 5 | 6, 7: packed, they come out in order.
        StoreBytes(rows.uv + x, _mm256_unpacklo_epi32(cb, cr), _mm256_unpackhi_epi32(cb, cr));
    }
    ConvertColumns(rows, x);
    return true;
}

#else

bool ConvertRowPairAvx2(const RowPair&) { return false; }

#endif

}  // namespace vorlyn::platform::nv12rows
