/*
 * Judges a tile by its pixels: whether it has many sharp edges, whether its colours stay within a
 * limit, and whether they fit a palette of 256. The two colour scans here ignore alpha by forcing
 * it to 0xFF, and each call fills its own ColorTable, where a Find that misses supplies the slot
 * for the Insert after it. TryBuildPalette256 chooses between the AVX2 and the portable palette
 * builder at run time.
 */
#include <array>
#include <cstdlib>

#include "host/capture/codec/pixel_rows.h"
#include "host/capture/codec/tile_pixels.h"

namespace vorlyn {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
// Compared with a sum of three channel differences (0 to 765): a grey step of 14 per channel gives
// 42 and counts, one of 13 gives 39 and does not.
constexpr int kEdgeThreshold = 40;
constexpr int kSharpEdgeCount = 12;
constexpr int kPaletteTileSize = 32;
constexpr uint32_t kMaxPaletteColors = 256;

// Open-addressing colour set of 512 slots on the stack. Colours carry alpha 0xFF, so 0 marks a free slot.
class ColorTable {
public:
    static constexpr uint32_t kSlots = 512;

    // When found is false, slot is the free one where the probe ended.
    struct Lookup {
        uint32_t slot;
        bool found;
    };

    Lookup Find(uint32_t color) const {
        // The top 9 bits of the wrapped product pick the first slot. A missing colour ends the
        // probe only at a free slot, so callers must keep the table from filling up.
        uint32_t slot = (color * 0x9E3779B1u) >> 23;
        while (colors_[slot] != 0 && colors_[slot] != color) slot = (slot + 1) & (kSlots - 1);
        return {slot, colors_[slot] == color};
    }

    // The slot must come from a Find of the same colour with no Insert in between, or the entry
    // could overwrite another.
    void Insert(uint32_t slot, uint32_t color, uint8_t index) {
        colors_[slot] = color;
        indices_[slot] = index;
    }

    uint8_t IndexAt(uint32_t slot) const { return indices_[slot]; }

private:
    std::array<uint32_t, kSlots> colors_{};
    std::array<uint8_t, kSlots> indices_{};
};

int ChannelDistance(uint32_t p, uint32_t q) {
    return std::abs(static_cast<int>(p & 0xFF) - static_cast<int>(q & 0xFF)) +
           std::abs(static_cast<int>((p >> 8) & 0xFF) - static_cast<int>((q >> 8) & 0xFF)) +
           std::abs(static_cast<int>((p >> 16) & 0xFF) - static_cast<int>((q >> 16) & 0xFF));
}

}  // namespace

bool TileHasSharpEdges(const uint32_t* tile, int stride, int width, int height) {
    if (width < 1 || height < 1) return false;
    int edges = 0;
    // Counts as a side effect: a pair under the threshold leaves edges alone, and the twelfth
    // sharp pair returns true.
    auto counts = [&edges](uint32_t p, uint32_t q) {
        return ChannelDistance(p, q) >= kEdgeThreshold && ++edges >= kSharpEdgeCount;
    };
    // The first row has only left neighbours, so it is scanned apart from the rest.
    const uint8_t* first = pixelrows::Row(tile, stride, 0);
    for (int x = 1; x < width; ++x) {
        if (counts(pixelrows::Load(first, x), pixelrows::Load(first, x - 1))) return true;
    }
    for (int y = 1; y < height; ++y) {
        const uint8_t* row = pixelrows::Row(tile, stride, y);
        const uint8_t* above = pixelrows::Row(tile, stride, y - 1);
        if (counts(pixelrows::Load(row, 0), pixelrows::Load(above, 0))) return true;
        for (int x = 1; x < width; ++x) {
            const uint32_t pixel = pixelrows::Load(row, x);
            // One pixel can add up to three edges: left, above and diagonal.
            if (counts(pixel, pixelrows::Load(row, x - 1)) || counts(pixel, pixelrows::Load(above, x)) ||
                counts(pixel, pixelrows::Load(above, x - 1))) {
                return true;
            }
        }
    }
    return false;
}

bool TileColorCountAtMost(const uint32_t* tile, int stride, int width, int height, int maxColors) {
    if (width < 1 || height < 1) return true;
    if (static_cast<long long>(width) * height <= maxColors) return true;  // cannot hold more colours than pixels
    // A full table would make probing endless; past that point the count cannot be proven small enough.
    constexpr int kMostHeld = static_cast<int>(ColorTable::kSlots) - 1;
    const int limit = maxColors < kMostHeld ? maxColors : kMostHeld;
    ColorTable table;
    int held = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixelrows::Row(tile, stride, y);
        for (int x = 0; x < width; ++x) {
            const uint32_t color = pixelrows::Load(row, x) | kOpaque;
            const ColorTable::Lookup lookup = table.Find(color);
            if (lookup.found) continue;
            // Tested before the insert, so exactly limit colours pass and the next new one fails.
            if (held >= limit) return false;
            // The index is unused here; this scan only asks whether a colour is present.
            table.Insert(lookup.slot, color, 0);
            ++held;
        }
    }
    return true;
}

// Numbers colours in first-seen order, row by row. On false, count is not written, though palette
// and indices may hold part of the tile.
bool TryBuildPalette256Portable(const uint32_t* tile, int stride, uint32_t* palette, uint8_t* indices,
                                uint32_t& count) {
    ColorTable table;
    uint32_t colors = 0;
    for (int y = 0; y < kPaletteTileSize; ++y) {
        const uint8_t* row = pixelrows::Row(tile, stride, y);
        for (int x = 0; x < kPaletteTileSize; ++x) {
            const uint32_t color = pixelrows::Load(row, x) | kOpaque;
            const ColorTable::Lookup lookup = table.Find(color);
            uint8_t index;
            if (lookup.found) {
                index = table.IndexAt(lookup.slot);
            } else {
                // The 257th colour stops here, before the cast could wrap its index to 0.
                if (colors == kMaxPaletteColors) return false;
                index = static_cast<uint8_t>(colors);
                table.Insert(lookup.slot, color, index);
                palette[colors++] = color;
            }
            indices[kPaletteTileSize * y + x] = index;
        }
    }
    count = colors;
    return true;
}

// Both builders scan in the same order, so a tile that succeeds gets the same palette and indices
// from either.
bool TryBuildPalette256(const uint32_t* tile, int stride, uint32_t* palette, uint8_t* indices, uint32_t& count) {
    if (HasAvx2Support()) return TryBuildPalette256Avx2(tile, stride, palette, indices, count);
    return TryBuildPalette256Portable(tile, stride, palette, indices, count);
}

}  // namespace vorlyn
