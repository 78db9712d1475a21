/*
 * Counts the all-zero rows of a picture and maps a pixel rectangle to the inclusive range of tiles
 * it touches.
 */
#include <algorithm>

#include "host/capture/codec/pixel_rows.h"
#include "host/capture/codec/tile_pixels.h"

namespace vorlyn {

int CountZeroRows(const uint32_t* bgra, int width, int height) {
    if (bgra == nullptr || width < 1 || height < 1) return 0;
    int zeroRows = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixelrows::Row(bgra, width * 4, y);
        const uint8_t* end = row + static_cast<std::size_t>(width) * 4;
        // Alpha counts too, so a black row with alpha 255 is not a zero row.
        if (std::all_of(row, end, [](uint8_t byte) { return byte == 0; })) ++zeroRows;
    }
    return zeroRows;
}

bool DirtyRectToTileRange(int left, int top, int right, int bottom, int tileSize, int tilesX, int tilesY, int width,
                          int height, TileBox& box) {
    if (tileSize < 1 || tilesX < 1 || tilesY < 1) return false;
    right = std::min(right, width);
    bottom = std::min(bottom, height);
    left = std::max(left, 0);
    top = std::max(top, 0);
    if (right <= left || bottom <= top) return false;
    box.firstCol = static_cast<uint32_t>(left / tileSize);
    box.firstRow = static_cast<uint32_t>(top / tileSize);
    // right is exclusive: with 32-pixel tiles, 64 ends in column 1 and 65 in column 2.
    box.lastCol = static_cast<uint32_t>(std::min((right - 1) / tileSize, tilesX - 1));
    box.lastRow = static_cast<uint32_t>(std::min((bottom - 1) / tileSize, tilesY - 1));
    // Fails when the rectangle starts beyond the last tile; box has been written by then.
    return box.lastCol >= box.firstCol && box.lastRow >= box.firstRow;
}

}  // namespace vorlyn
