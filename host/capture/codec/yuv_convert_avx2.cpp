// AVX2 forms of the tile format's YUV 4:2:0 conversions, bit-exact with the portable ones in yuv_convert.cpp:
// the same integer formulas, eight pixels per step in 32-bit lanes, the portable loop for the last columns. This
// file is compiled with -mavx2 on x86-64 and so uses only intrinsics and file-local helpers (see tile_avx2.cpp).

#include "host/capture/codec/tile_pixels.h"
#include "host/capture/codec/yuv_layout.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vorlyn {

#if defined(__x86_64__)

namespace {

const uint8_t* SourceRow(const uint32_t* base, int stride, int y) {
    return reinterpret_cast<const uint8_t*>(base) + static_cast<long>(y) * stride;
}

uint8_t* TargetRow(uint32_t* base, int stride, int y) {
    return reinterpret_cast<uint8_t*>(base) + static_cast<long>(y) * stride;
}

// Per-pixel sum of coefficient times channel for eight BGRA pixels, as eight 32-bit values in pixel order.
// `weights` holds (blue, green, red, 0) as 16-bit words.
__m256i WeightedSum(__m256i pixels, __m256i weights) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), weights);
    const __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), weights);
    return _mm256_hadd_epi32(low, high);
}

__m256i Weights(short blue, short green, short red) {
    return _mm256_setr_epi16(blue, green, red, 0, blue, green, red, 0, blue, green, red, 0, blue, green, red, 0);
}

// ((sum + 128) >> 8) + offset, with an arithmetic shift as in the portable form.
__m256i Scaled(__m256i sum, int offset) {
    return _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(128)), 8),
                            _mm256_set1_epi32(offset));
}

// Sixteen 32-bit values (already within 0..255) as sixteen bytes in order.
__m128i PackBytes16(__m256i first, __m256i second) {
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// Eight 32-bit values (already within 0..255) as eight bytes in order, in the low half.
__m128i PackBytes8(__m256i values) {
    const __m128i words =
        _mm_packs_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
    return _mm_packus_epi16(words, words);
}

__m256i Load8(const uint8_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }

int LumaOf(const uint8_t* pixel) {
    return ((66 * pixel[2] + 129 * pixel[1] + 25 * pixel[0] + 128) >> 8) + 16;
}

int BlueDifferenceOf(const uint8_t* pixel) {
    return ((-38 * pixel[2] - 74 * pixel[1] + 112 * pixel[0] + 128) >> 8) + 128;
}

int RedDifferenceOf(const uint8_t* pixel) {
    return ((112 * pixel[2] - 94 * pixel[1] - 18 * pixel[0] + 128) >> 8) + 128;
}

uint8_t ClampToByte(int value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

}  // namespace

void RgbToYuv420Avx2(const uint32_t* bgra, int width, int height, int stride, uint8_t* yuv) {
    if (width < 1 || height < 1) return;
    const Yuv420Layout layout(width, height);
    uint8_t* uPlane = yuv + layout.uOffset;
    uint8_t* vPlane = yuv + layout.vOffset;
    // Where U samples reach into the V plane (pictures of one or a few rows with odd sizes) the portable order of
    // writes decides which sample survives, so chroma is then written pixel by pixel in that order.
    const bool chromaBlocks = !layout.PlanesOverlap(width, height);
    const __m256i lumaWeights = Weights(25, 129, 66);
    const __m256i uWeights = Weights(112, -74, -38);
    const __m256i vWeights = Weights(-18, -94, 112);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = SourceRow(bgra, stride, y);
        uint8_t* luma = yuv + static_cast<std::size_t>(y) * width;
        const bool chromaRow = (y & 1) == 0;
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m256i first = Load8(row + 4 * x);
            const __m256i second = Load8(row + 4 * x + 32);
            const __m128i lumaBytes = PackBytes16(Scaled(WeightedSum(first, lumaWeights), 16),
                                                  Scaled(WeightedSum(second, lumaWeights), 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + x), lumaBytes);
            if (chromaRow && chromaBlocks) {
                // Pixels 0, 2, ..., 14: each 2x2 block's top-left pixel.
                const __m256i even = _mm256_permute4x64_epi64(
                    _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(first), _mm256_castsi256_ps(second),
                                                          _MM_SHUFFLE(2, 0, 2, 0))),
                    _MM_SHUFFLE(3, 1, 2, 0));
                const std::size_t at = layout.Chroma(x, y);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(uPlane + at),
                                 PackBytes8(Scaled(WeightedSum(even, uWeights), 128)));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(vPlane + at),
                                 PackBytes8(Scaled(WeightedSum(even, vWeights), 128)));
            }
        }
        const int chromaFrom = chromaBlocks ? x : 0;
        for (; x < width; ++x) luma[x] = static_cast<uint8_t>(LumaOf(row + 4 * x));
        if (!chromaRow) continue;
        for (int cx = chromaFrom; cx < width; cx += 2) {
            const std::size_t at = layout.Chroma(cx, y);
            uPlane[at] = static_cast<uint8_t>(BlueDifferenceOf(row + 4 * cx));
            vPlane[at] = static_cast<uint8_t>(RedDifferenceOf(row + 4 * cx));
        }
    }
}

void Yuv420ToRgbAvx2(const uint8_t* yuv, int width, int height, uint32_t* bgra, int stride) {
    if (width < 1 || height < 1) return;
    const Yuv420Layout layout(width, height);
    const uint8_t* uPlane = yuv + layout.uOffset;
    const uint8_t* vPlane = yuv + layout.vOffset;
    const __m256i pairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    // The portable sums with the 128 offsets of U and V folded into constants: 298 * Y + 516 * (U - 128) - 4640
    // and so on, as pairs of 16-bit products (luma in the low word, U or V in the high word of each pixel).
    const __m256i blueWeights = _mm256_set1_epi32(298 | (516 << 16));
    const __m256i greenUWeights = _mm256_set1_epi32(298 | (-100 << 16));
    const __m256i greenVWeights = _mm256_set1_epi32(0 | (-208 << 16));
    const __m256i redWeights = _mm256_set1_epi32(298 | (409 << 16));
    const __m256i blueBias = _mm256_set1_epi32(-4640 - 516 * 128);
    const __m256i greenBias = _mm256_set1_epi32(-4640 + 100 * 128 + 208 * 128);
    const __m256i redBias = _mm256_set1_epi32(-4640 - 409 * 128);
    const __m256i opaque = _mm256_set1_epi32(255);
    // Per lane: bytes B0..B3 G0..G3 R0..R3 A0..A3 into four BGRA pixels.
    const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1,
                                                5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m128i lumaFloor = _mm_set1_epi8(16);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = TargetRow(bgra, stride, y);
        const uint8_t* luma = yuv + static_cast<std::size_t>(y) * width;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            const std::size_t at = layout.Chroma(x, y);
            int uBytes;
            int vBytes;
            __builtin_memcpy(&uBytes, uPlane + at, 4);
            __builtin_memcpy(&vBytes, vPlane + at, 4);
            const __m256i u = _mm256_permutevar8x32_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi32_si128(uBytes)), pairs);
            const __m256i v = _mm256_permutevar8x32_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi32_si128(vBytes)), pairs);
            const __m256i lumaValues = _mm256_cvtepu8_epi32(
                _mm_max_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + x)), lumaFloor));
            const __m256i lumaU = _mm256_or_si256(lumaValues, _mm256_slli_epi32(u, 16));
            const __m256i lumaV = _mm256_or_si256(lumaValues, _mm256_slli_epi32(v, 16));
            const __m256i blue = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(lumaU, blueWeights), blueBias), 8);
            const __m256i green = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(lumaU, greenUWeights),
                                                  _mm256_madd_epi16(lumaV, greenVWeights)),
                                 greenBias),
                8);
            const __m256i red = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(lumaV, redWeights), redBias), 8);
            // Saturating packs clamp to 0..255 as the portable ClampToByte does.
            const __m256i channels =
                _mm256_packus_epi16(_mm256_packs_epi32(blue, green), _mm256_packs_epi32(red, opaque));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 4 * x), _mm256_shuffle_epi8(channels, interleave));
        }
        for (; x < width; ++x) {
            const std::size_t at = layout.Chroma(x, y);
            const int c = (luma[x] < 16 ? 16 : luma[x]) * 298 - 4640;
            const int u = uPlane[at] - 128;
            const int v = vPlane[at] - 128;
            row[4 * x] = ClampToByte((c + 516 * u) >> 8);
            row[4 * x + 1] = ClampToByte((c - 100 * u - 208 * v) >> 8);
            row[4 * x + 2] = ClampToByte((c + 409 * v) >> 8);
            row[4 * x + 3] = 255;
        }
    }
}

#else

void RgbToYuv420Avx2(const uint32_t* bgra, int width, int height, int stride, uint8_t* yuv) {
    RgbToYuv420Portable(bgra, width, height, stride, yuv);
}

void Yuv420ToRgbAvx2(const uint8_t* yuv, int width, int height, uint32_t* bgra, int stride) {
    Yuv420ToRgbPortable(yuv, width, height, bgra, stride);
}

#endif

}  // namespace vorlyn
