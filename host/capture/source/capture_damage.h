#pragma once

// Damage rectangles of the capture canvas and the two ways they are computed: merging lists onto the 32-pixel
// tile grid, and comparing two frames tile by tile.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vorlyn {

// Canvas pixels; right and bottom are exclusive.
struct RECT {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;

    bool operator==(const RECT&) const = default;
};

// Content that moved on the canvas: replayed on the viewer as a copy instead of being encoded again.
struct PendingMove {
    std::int16_t srcX = 0;
    std::int16_t srcY = 0;
    std::int16_t dstX = 0;
    std::int16_t dstY = 0;
    std::uint16_t w = 0;
    std::uint16_t h = 0;
};

inline constexpr std::uint32_t kCaptureTileSize = 32;
// Beyond this edge length a tile mask is not worth building: the whole frame counts as damaged.
inline constexpr std::uint32_t kMaxDamageMaskEdge = 16384;

// Replaces `inout` with rectangles on the tile grid (clipped at the right and bottom edges) that cover exactly the
// tiles touched by `inout` or `other`: each a horizontal run of tiles, extended downwards while the run below has
// the same extent, ordered by top edge and then left edge.
template <typename Rect>
void UnionMacCaptureDamage(std::vector<Rect>& inout, const std::vector<Rect>& other, std::uint32_t width,
                           std::uint32_t height) {
    if (width == 0 || height == 0) {
        inout.clear();
        return;
    }
    if (width > kMaxDamageMaskEdge || height > kMaxDamageMaskEdge) {
        inout.assign(1, Rect{0, 0, static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)});
        return;
    }
    const std::int64_t w = width;
    const std::int64_t h = height;
    const std::int64_t tile = kCaptureTileSize;
    const std::size_t columns = (width + kCaptureTileSize - 1) / kCaptureTileSize;
    const std::size_t rows = (height + kCaptureTileSize - 1) / kCaptureTileSize;
    std::vector<std::uint8_t> mask(columns * rows, 0);

    const auto mark = [&](const Rect& r) {
        const std::int64_t left = std::clamp<std::int64_t>(r.left, 0, w);
        const std::int64_t right = std::clamp<std::int64_t>(r.right, 0, w);
        const std::int64_t top = std::clamp<std::int64_t>(r.top, 0, h);
        const std::int64_t bottom = std::clamp<std::int64_t>(r.bottom, 0, h);
        if (left >= right || top >= bottom) {
            return;
        }
        for (std::int64_t ty = top / tile; ty <= (bottom - 1) / tile; ++ty) {
            std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(ty * columns + left / tile),
                        (right - 1) / tile - left / tile + 1, std::uint8_t{1});
        }
    };
    for (const Rect& r : inout) {
        mark(r);
    }
    for (const Rect& r : other) {
        mark(r);
    }

    // Runs of the previous tile row as (c0, c1, index of the rectangle they belong to).
    struct Run {
        std::size_t c0;
        std::size_t c1;
        std::size_t rect;
    };
    std::vector<Run> previous;
    std::vector<Run> current;
    std::vector<Rect> result;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::int64_t rowTop = static_cast<std::int64_t>(r) * tile;
        const std::int64_t rowBottom = std::min(rowTop + tile, h);
        current.clear();
        std::size_t match = 0;  // previous runs are matched in order, each at most once
        for (std::size_t c = 0; c < columns;) {
            if (!mask[r * columns + c]) {
                ++c;
                continue;
            }
            const std::size_t c0 = c;
            while (c < columns && mask[r * columns + c]) {
                ++c;
            }
            const std::size_t c1 = c;
            while (match < previous.size() && previous[match].c0 < c0) {
                ++match;
            }
            if (match < previous.size() && previous[match].c0 == c0 && previous[match].c1 == c1) {
                result[previous[match].rect].bottom = rowBottom;
                current.push_back({c0, c1, previous[match].rect});
                ++match;
            } else {
                result.push_back(Rect{static_cast<std::int64_t>(c0) * tile, rowTop,
                                      std::min(static_cast<std::int64_t>(c1) * tile, w), rowBottom});
                current.push_back({c0, c1, result.size() - 1});
            }
        }
        previous.swap(current);
    }
    // Extended rectangles keep their place: the list stays ordered by top edge, then left edge.
    inout = std::move(result);
}

// Appends one rectangle per grid tile that differs between two tightly packed width x height BGRA frames, in row
// order and then column order. Each band of tile rows is scanned a whole pixel row at a time; only a row that
// differs is looked at tile by tile, and a tile found changed is not compared again.
inline void AppendExactTileDamage(const std::uint8_t* current, const std::uint8_t* previous, std::uint32_t width,
                                  std::uint32_t height, std::vector<RECT>& out) {
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const std::uint32_t columns = (width + kCaptureTileSize - 1) / kCaptureTileSize;
    constexpr std::size_t kTileRowBytes = kCaptureTileSize * 4;
    std::vector<std::uint8_t> changed(columns);
    for (std::uint32_t bandTop = 0; bandTop < height; bandTop += kCaptureTileSize) {
        const std::uint32_t bandBottom = std::min(bandTop + kCaptureTileSize, height);
        std::fill(changed.begin(), changed.end(), std::uint8_t{0});
        std::uint32_t changedCount = 0;
        for (std::uint32_t y = bandTop; y < bandBottom && changedCount < columns; ++y) {
            const std::uint8_t* a = current + y * stride;
            const std::uint8_t* b = previous + y * stride;
            if (std::memcmp(a, b, stride) == 0) {
                continue;
            }
            for (std::uint32_t tx = 0; tx < columns; ++tx) {
                if (changed[tx]) {
                    continue;
                }
                const std::size_t offset = tx * kTileRowBytes;
                if (std::memcmp(a + offset, b + offset, std::min(kTileRowBytes, stride - offset)) != 0) {
                    changed[tx] = 1;
                    ++changedCount;
                }
            }
        }
        for (std::uint32_t tx = 0; tx < columns; ++tx) {
            if (changed[tx]) {
                const std::uint32_t x = tx * kCaptureTileSize;
                out.push_back(RECT{x, bandTop, std::min<std::int64_t>(std::int64_t{x} + kCaptureTileSize, width),
                                   bandBottom});
            }
        }
    }
}

// Appends one rectangle per grid tile touched by `rects` that differs between the two frames (as
// AppendExactTileDamage does, in the same order), looking only at those tiles. `mask` is scratch kept by the caller
// (one byte per tile, left all zero).
inline void AppendExactTileDamageWithin(const std::uint8_t* current, const std::uint8_t* previous,
                                        std::uint32_t width, std::uint32_t height, const std::vector<RECT>& rects,
                                        std::vector<std::uint8_t>& mask, std::vector<RECT>& out) {
    if (width == 0 || height == 0) {
        return;
    }
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const std::uint32_t columns = (width + kCaptureTileSize - 1) / kCaptureTileSize;
    const std::uint32_t rows = (height + kCaptureTileSize - 1) / kCaptureTileSize;
    mask.resize(std::size_t{columns} * rows);
    std::uint32_t firstRow = rows;
    std::uint32_t lastRow = 0;
    for (const RECT& r : rects) {
        const std::int64_t left = std::clamp<std::int64_t>(r.left, 0, width);
        const std::int64_t right = std::clamp<std::int64_t>(r.right, 0, width);
        const std::int64_t top = std::clamp<std::int64_t>(r.top, 0, height);
        const std::int64_t bottom = std::clamp<std::int64_t>(r.bottom, 0, height);
        if (left >= right || top >= bottom) {
            continue;
        }
        const auto ty0 = static_cast<std::uint32_t>(top / kCaptureTileSize);
        const auto ty1 = static_cast<std::uint32_t>((bottom - 1) / kCaptureTileSize);
        const auto tx0 = static_cast<std::size_t>(left / kCaptureTileSize);
        const auto tx1 = static_cast<std::size_t>((right - 1) / kCaptureTileSize);
        for (std::uint32_t ty = ty0; ty <= ty1; ++ty) {
            std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(std::size_t{ty} * columns + tx0), tx1 - tx0 + 1,
                        std::uint8_t{1});
        }
        firstRow = std::min(firstRow, ty0);
        lastRow = std::max(lastRow, ty1);
    }
    for (std::uint32_t ty = firstRow; ty <= lastRow && ty < rows; ++ty) {
        const std::uint32_t top = ty * kCaptureTileSize;
        const std::uint32_t bottom = std::min(top + kCaptureTileSize, height);
        for (std::uint32_t tx = 0; tx < columns; ++tx) {
            std::uint8_t& marked = mask[std::size_t{ty} * columns + tx];
            if (!marked) {
                continue;
            }
            marked = 0;
            const std::uint32_t x = tx * kCaptureTileSize;
            const std::size_t bytes = std::size_t{std::min(kCaptureTileSize, width - x)} * 4;
            for (std::uint32_t y = top; y < bottom; ++y) {
                const std::size_t offset = y * stride + std::size_t{x} * 4;
                if (std::memcmp(current + offset, previous + offset, bytes) != 0) {
                    out.push_back(RECT{x, top, std::min<std::int64_t>(std::int64_t{x} + kCaptureTileSize, width),
                                       bottom});
                    break;
                }
            }
        }
    }
}

// Copies the pixels under `rects` (each inside the width x height frame) from one tightly packed BGRA frame to
// another.
inline void CopyDamagedPixels(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t width,
                              std::uint32_t height, const std::vector<RECT>& rects) {
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (const RECT& r : rects) {
        const std::int64_t left = std::clamp<std::int64_t>(r.left, 0, width);
        const std::int64_t right = std::clamp<std::int64_t>(r.right, 0, width);
        const std::int64_t top = std::clamp<std::int64_t>(r.top, 0, height);
        const std::int64_t bottom = std::clamp<std::int64_t>(r.bottom, 0, height);
        if (left >= right) {
            continue;
        }
        const auto bytes = static_cast<std::size_t>(right - left) * 4;
        for (std::int64_t y = top; y < bottom; ++y) {
            const std::size_t offset = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(left) * 4;
            std::memcpy(destination + offset, source + offset, bytes);
        }
    }
}

}  // namespace vorlyn
