/*
 * Goes through the picture one pixel row at a time, cuts each row's tile columns into runs from
 * one plane, and hands every run to the supplied copy function.
 */
#include "viewer/render/tile_compose.h"

#include <algorithm>

namespace vorlyn::render {

bool ComposeByTileMask(std::uint32_t width, std::uint32_t height, PlaneRows exact, PlaneRows video,
                       std::span<const std::uint8_t> mask, std::uint32_t tilesPerRow, std::uint8_t* out,
                       std::size_t outStrideBytes, PixelRunCopy copy) {
    const std::uint32_t columns = TilesCovering(width);
    // A 100 x 40 picture needs 4 columns and 2 tile rows, so with tilesPerRow 4 the mask must hold
    // at least 8 bytes.
    if (tilesPerRow < columns || mask.size() < std::size_t{tilesPerRow} * TilesCovering(height)) return false;
    const bool hasVideo = video.pixels != nullptr;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* maskRow = mask.data() + std::size_t{y / kComposeTileSide} * tilesPerRow;
        const auto* exactRow = reinterpret_cast<const std::uint32_t*>(exact.pixels + y * exact.strideBytes);
        const auto* videoRow =
            hasVideo ? reinterpret_cast<const std::uint32_t*>(video.pixels + y * video.strideBytes) : nullptr;
        auto* outRow = reinterpret_cast<std::uint32_t*>(out + y * outStrideBytes);
        std::uint32_t column = 0;
        while (column < columns) {
            const bool fromExact = !hasVideo || maskRow[column] != 0;
            std::uint32_t end = column + 1;
            while (end < columns && (!hasVideo || maskRow[end] != 0) == fromExact) ++end;
            const std::uint32_t left = column * kComposeTileSide;
            // The last tile may reach past the picture: at width 100 its end, 128, is cut to 100.
            const std::uint32_t right = std::min(end * kComposeTileSide, width);
            copy((fromExact ? exactRow : videoRow) + left, outRow + left, right - left);
            column = end;
        }
    }
    return true;
}

}  // namespace vorlyn::render
