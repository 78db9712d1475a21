#pragma once

// The software-routing test of a tile frame: do its dirty tiles hold a region that has kept changing over
// consecutive captures and is too large for the tile plane? Such a region goes to the video plane.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlyn {

struct MotionRegionInput {
    std::span<const std::uint32_t> dirtyTiles;         // indices into tileChangeCount
    std::span<const std::uint16_t> tileChangeCount;    // per tile: captures it changed in, nearly one after another
    std::size_t movedPixels = 0;                       // the area the frame's replayed moves cover
};

// A tile keeps changing once it changed in this many captures nearly one after another. Each frame of a large
// region on the exact plane costs far more bytes than video, so motion goes over after its second change.
inline constexpr std::uint16_t kMotionChanges = 2;

// Changing tiles that make a region too large for tiles: a thirty-second of the screen, at least 16.
std::size_t MotionRegionTiles(std::size_t tiles);

// False for a frame that is mostly a replayed scroll: what the scroll exposed is cheap for tiles.
bool HoldsVideoMotion(const MotionRegionInput& input);

}  // namespace vorlyn
