// AVX2 forms of the tile comparison and palette builder. This file alone is compiled with -mavx2 on x86-64, so it
// uses only intrinsics and file-local helpers: an inline function shared with other files could be emitted here
// with AVX2 instructions and then picked by the linker for callers on processors without it.

#include "host/capture/codec/tile_pixels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vorlyn {

#if defined(__x86_64__)

namespace {

// Leaves out the top byte, so pixels that differ only there compare as equal.
constexpr uint32_t kRgbMask = 0x00FFFFFFu;
constexpr uint32_t kOpaque = 0xFF000000u;
constexpr int kTileSize = 32;
// Twice kMaxColors, so a probe meets a free slot even with a full palette, and a power of two, as
// the wrap mask in IndexOf requires.
constexpr uint32_t kSlots = 512;
constexpr uint32_t kMaxColors = 256;

const uint8_t* RowAt(const uint32_t* base, int stride, int y) {
    return reinterpret_cast<const uint8_t*>(base) + static_cast<long>(y) * stride;
}

// Goes through memcpy because a stride in bytes may leave a pixel off a 4-byte boundary.
uint32_t LoadPixel(const uint8_t* row, int x) {
    uint32_t value;
    __builtin_memcpy(&value, row + 4 * static_cast<long>(x), sizeof value);
    return value;
}

// Hash table from colour to palette index that also writes the palette. A stored 0 marks a free
// slot, so colours must come in with alpha set, and the palette needs room for 256 entries.
struct PaletteBuilder {
    uint32_t colors[kSlots] = {};
    uint8_t slotIndex[kSlots] = {};
    uint32_t* palette;
    uint32_t& count;

    // Index of the colour, adding it in first-seen order; false for a colour beyond the 256th.
    bool IndexOf(uint32_t color, uint8_t& index) {
        // The product wraps at 32 bits and the shift keeps its top 9 bits, a slot from 0 to 511.
        uint32_t slot = (color * 0x9E3779B1u) >> 23;
        while (colors[slot] != 0 && colors[slot] != color) slot = (slot + 1) & (kSlots - 1);
        if (colors[slot] == color) {
            index = slotIndex[slot];
            return true;
        }
        // Tested only after a miss, so a tile with exactly 256 colours still passes. Below this
        // line count is at most 255 and fits the byte index.
        if (count == kMaxColors) return false;
        index = static_cast<uint8_t>(count);
        colors[slot] = color;
        slotIndex[slot] = index;
        palette[count++] = color;
        return true;
    }
};

}  // namespace

bool SimdTileDiffersRgbAvx2(const uint32_t* a, const uint32_t* b, int stride, int width, int height) {
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(kRgbMask));
    for (int y = 0; y < height; ++y) {
        const uint8_t* rowA = RowAt(a, stride, y);
        const uint8_t* rowB = RowAt(b, stride, y);
        int x = 0;
        // Takes whole groups of 8 and leaves the rest to the loop below: a width of 20 is read as
        // 8 + 8 and then 4 single pixels, never past the row.
        for (; x + 8 <= width; x += 8) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowA + 4 * x));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowB + 4 * x));
            // testz gives 1 when no masked bit is set, so its negation means that a colour channel
            // differs.
            if (!_mm256_testz_si256(_mm256_xor_si256(va, vb), mask)) return true;
        }
        for (; x < width; ++x) {
            if (((LoadPixel(rowA, x) ^ LoadPixel(rowB, x)) & kRgbMask) != 0) return true;
        }
    }
    return false;
}

bool TryBuildPalette256Avx2(const uint32_t* tile, int stride, uint32_t* palette, uint8_t* indices, uint32_t& count) {
    // Zeroed before the builder binds to it, since IndexOf uses it as the running palette size.
    count = 0;
    PaletteBuilder builder{.palette = palette, .count = count};
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(kOpaque));
    uint32_t previous = 0;  // no real colour: every colour carries alpha 0xFF
    uint8_t previousIndex = 0;
    // The aligned store below needs this alignment.
    alignas(32) uint32_t group[8];
    for (int y = 0; y < kTileSize; ++y) {
        const uint8_t* row = RowAt(tile, stride, y);
        uint8_t* out = indices + kTileSize * y;
        for (int x = 0; x < kTileSize; x += 8) {
            // With alpha forced to 0xFF, pixels that differ only in alpha share one entry and no
            // colour equals the free-slot mark.
            const __m256i pixels =
                _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * x)), opaque);
            const uint32_t first = static_cast<uint32_t>(_mm256_cvtsi256_si32(pixels));
            const __m256i same = _mm256_cmpeq_epi32(pixels, _mm256_set1_epi32(static_cast<int>(first)));
            // All 32 mask bits set (-1) means eight equal pixels, so at most one lookup fills
            // eight indices.
            if (_mm256_movemask_epi8(same) == -1) {
                if (first != previous) {
                    if (!builder.IndexOf(first, previousIndex)) {
                        // On failure count returns to 0, while palette and indices keep what was
                        // written so far.
                        count = 0;
                        return false;
                    }
                    previous = first;
                }
                __builtin_memset(out + x, previousIndex, 8);
                continue;
            }
            _mm256_store_si256(reinterpret_cast<__m256i*>(group), pixels);
            for (int i = 0; i < 8; ++i) {
                // A run of one colour skips the table, and previous carries the run across groups
                // and rows.
                if (group[i] != previous) {
                    if (!builder.IndexOf(group[i], previousIndex)) {
                        count = 0;
                        return false;
                    }
                    previous = group[i];
                }
                out[x + i] = previousIndex;
            }
        }
    }
    return true;
}

#else

bool SimdTileDiffersRgbAvx2(const uint32_t* a, const uint32_t* b, int stride, int width, int height) {
    return SimdTileDiffersRgbPortable(a, b, stride, width, height);
}

// Fails without looking at the tile, so false here says nothing about its number of colours.
bool TryBuildPalette256Avx2(const uint32_t*, int, uint32_t*, uint8_t*, uint32_t& count) {
    count = 0;
    return false;
}

#endif

}  // namespace vorlyn
