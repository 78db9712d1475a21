// AVX-512 form of the DPCM column loop: lane r of every vector is row r of the tile, so one step of the closed loop
// moves all 32 rows one column on. The quantiser is computed, not looked up: residual = (difference +- half a step)
// >> shift clamped to a signed byte; step = residual x 2^min(shift, 8) clamped to +-256 (the same as 2^shift under
// that clamp); shifts above 9 behave like 9. This file alone is compiled with AVX-512 on x86-64, so it uses only
// intrinsics and file-local helpers.

#include "host/capture/codec/dpcm_columns.h"

#include <algorithm>

#include "platform/vector_intrinsics.h"

namespace vorlyn::codec::dpcm {

#if defined(__x86_64__)

namespace {

constexpr int kSide = kColumnTileSide;
constexpr int kChannels = 3;
constexpr int kPlane = kSide * kSide - 1;
constexpr std::uint8_t kLastDistinctShift = 9;

// Channel `c` of two vectors of 16 pixels as one vector of 32 16-bit values.
__m512i ChannelWords(__m512i low, __m512i high, int c) {
    const __m512i mask = _mm512_set1_epi32(0xFF);
    const __m128i count = _mm_cvtsi32_si128(8 * c);
    const __m512i lowWords = _mm512_and_si512(_mm512_srl_epi32(low, count), mask);
    const __m512i highWords = _mm512_and_si512(_mm512_srl_epi32(high, count), mask);
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(lowWords)),
                              _mm512_cvtepi32_epi16(highWords), 1);
}

// Three channels of 16 lanes (the low or high half of the word vectors) as opaque BGRA pixels.
template <int kHalf>
__m512i Pixels(const __m512i (&channels)[kChannels]) {
    __m512i pixels = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    for (int c = 0; c < kChannels; ++c) {
        const __m512i words = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(channels[c], kHalf));
        pixels = _mm512_or_si512(pixels, _mm512_sll_epi32(words, _mm_cvtsi32_si128(8 * c)));
    }
    return pixels;
}

}  // namespace

void QuantiseColumnsAvx512(const std::uint8_t* source, int stride, std::uint8_t shift, const RowStarts& rowStarts,
                           std::uint8_t* residuals, std::uint8_t* rebuilt, std::ptrdiff_t rebuiltStride) {
    const int s = std::min(shift, kLastDistinctShift);
    const __m128i shiftCount = _mm_cvtsi32_si128(s);
    const __m512i halfStep = _mm512_set1_epi16(static_cast<short>(1 << (s - 1)));
    const __m512i stepScale = _mm512_set1_epi16(static_cast<short>(1 << std::min(s, 8)));
    const __m512i residualMin = _mm512_set1_epi16(-128);
    const __m512i residualMax = _mm512_set1_epi16(127);
    const __m512i stepMin = _mm512_set1_epi16(-256);
    const __m512i stepMax = _mm512_set1_epi16(256);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i byteMax = _mm512_set1_epi16(255);

    // Row r's pixel of a column sits r x stride bytes after the column's top pixel.
    alignas(64) std::int32_t rowOffsets[kSide];
    for (int r = 0; r < kSide; ++r) rowOffsets[r] = r * stride;
    const __m512i lowRows = _mm512_load_si512(rowOffsets);
    const __m512i highRows = _mm512_load_si512(rowOffsets + 16);

    alignas(64) std::int16_t starts[kChannels][kSide];
    for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kChannels; ++c) starts[c][r] = static_cast<std::int16_t>(rowStarts[r][c]);
    }
    __m512i predicted[kChannels];
    for (int c = 0; c < kChannels; ++c) predicted[c] = _mm512_load_si512(starts[c]);

    // The results column by column (a lane per row): quantised[c][x][r] at c x 1024 + x x 32 + r, pictured[x][r] at
    // x x 32 + r. They are turned back into rows below by gathering; the residuals' gathers read whole words, so 3
    // bytes of slack follow them.
    alignas(64) std::uint8_t quantised[kChannels * kSide * kSide + 3];
    alignas(64) std::uint32_t pictured[kSide * kSide];
    for (int x = 1; x < kSide; ++x) {
        const std::uint8_t* top = source + x * 4;
        const __m512i low = _mm512_i32gather_epi32(lowRows, top, 1);
        const __m512i high = _mm512_i32gather_epi32(highRows, top, 1);
        for (int c = 0; c < kChannels; ++c) {
            const __m512i difference = _mm512_sub_epi16(ChannelWords(low, high, c), predicted[c]);
            const __mmask32 negative = _mm512_cmplt_epi16_mask(difference, zero);
            const __m512i moved = _mm512_mask_sub_epi16(_mm512_add_epi16(difference, halfStep), negative, difference,
                                                        halfStep);
            const __m512i residual =
                _mm512_min_epi16(_mm512_max_epi16(_mm512_sra_epi16(moved, shiftCount), residualMin), residualMax);
            const __m512i step =
                _mm512_min_epi16(_mm512_max_epi16(_mm512_mullo_epi16(residual, stepScale), stepMin), stepMax);
            predicted[c] = _mm512_min_epi16(_mm512_max_epi16(_mm512_add_epi16(predicted[c], step), zero), byteMax);
            _mm256_store_si256(reinterpret_cast<__m256i*>(quantised + c * kSide * kSide + x * kSide),
                               _mm512_cvtepi16_epi8(residual));
        }
        if (rebuilt != nullptr) {
            _mm512_store_si512(pictured + x * kSide, Pixels<0>(predicted));
            _mm512_store_si512(pictured + x * kSide + 16, Pixels<1>(predicted));
        }
    }

    // Row y wants column x = 1..31 of lane y: columns 1..16 in one gather, 17..31 in a second one of 15 lanes.
    const __m512i firstColumns = _mm512_setr_epi32(32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448,
                                                   480, 512);
    const __m512i lastColumns = _mm512_add_epi32(firstColumns, _mm512_set1_epi32(16 * kSide));
    constexpr __mmask16 kLastColumnsMask = 0x7FFF;
    constexpr __mmask32 kRowResiduals = 0x7FFFFFFF;  // the 32nd byte is the next row's column 0
    for (int y = 0; y < kSide; ++y) {
        for (int c = 0; c < kChannels; ++c) {
            const std::uint8_t* lane = quantised + c * kSide * kSide + y;
            const __m128i first = _mm512_cvtepi32_epi8(_mm512_i32gather_epi32(firstColumns, lane, 1));
            const __m128i last =
                _mm512_cvtepi32_epi8(_mm512_mask_i32gather_epi32(zero, kLastColumnsMask, lastColumns, lane, 1));
            // Residual k belongs to pixel k + 1: pixel (1, y) has residual y x 32.
            _mm256_mask_storeu_epi8(residuals + c * kPlane + y * kSide, kRowResiduals,
                                    _mm256_inserti128_si256(_mm256_castsi128_si256(first), last, 1));
        }
        if (rebuilt == nullptr) continue;
        std::uint8_t* row = rebuilt + y * rebuiltStride;
        _mm512_storeu_si512(row + 4, _mm512_i32gather_epi32(firstColumns, pictured + y, 4));
        _mm512_mask_storeu_epi32(row + 4 + 16 * 4, kLastColumnsMask,
                                 _mm512_mask_i32gather_epi32(zero, kLastColumnsMask, lastColumns, pictured + y, 4));
    }
}

#else

void QuantiseColumnsAvx512(const std::uint8_t*, int, std::uint8_t, const RowStarts&, std::uint8_t*, std::uint8_t*,
                           std::ptrdiff_t) {}

#endif

}  // namespace vorlyn::codec::dpcm
