#pragma once

// Composes two planes of 32-bit pixels by a mask of one byte per 32 x 32-pixel tile: a non-zero byte takes the
// tile from the exact plane, zero from the video plane. Runs of neighbouring tiles from one plane are copied as one.

#include "viewer/render/opaque_copy.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlyn::render {

inline constexpr std::uint32_t kComposeTileSide = 32;

// Rows of a width x height plane, strideBytes apart (at least width x 4).
struct PlaneRows {
    const std::uint8_t* pixels = nullptr;
    std::size_t strideBytes = 0;
};

constexpr std::uint32_t TilesCovering(std::uint32_t pixels) {
    return (pixels + kComposeTileSide - 1) / kComposeTileSide;
}

// Writes width x height pixels into `out`. Without video pixels every tile is exact. The mask holds tilesPerRow
// bytes per tile row; false, writing nothing, when tilesPerRow does not cover the width or the mask is short.
bool ComposeByTileMask(std::uint32_t width, std::uint32_t height, PlaneRows exact, PlaneRows video,
                       std::span<const std::uint8_t> mask, std::uint32_t tilesPerRow, std::uint8_t* out,
                       std::size_t outStrideBytes, PixelRunCopy copy);

}  // namespace vorlyn::render
