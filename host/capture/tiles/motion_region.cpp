/*
 * Counts a frame's repeatedly changing dirty tiles against a minimum that grows with the screen.
 */
#include "host/capture/tiles/motion_region.h"

#include <algorithm>

#include "host/capture/codec/tile_frame_format.h"

namespace vorlyn {

// 320 tiles need 16, as 320 / 32 is only 10; 1024 tiles need 32.
std::size_t MotionRegionTiles(std::size_t tiles) { return std::max<std::size_t>(16, tiles / 32); }

bool HoldsVideoMotion(const MotionRegionInput& input) {
    constexpr std::size_t kTileArea = std::size_t{kTileSide} * kTileSide;
    // Also ends here when no tile is dirty, as 0 >= 0.
    if (input.movedPixels >= input.dirtyTiles.size() * kTileArea) {
        return false;
    }
    const std::size_t needed = MotionRegionTiles(input.tileChangeCount.size());
    std::size_t moving = 0;
    for (const std::uint32_t tile : input.dirtyTiles) {
        // Indices beyond the change counts are not counted.
        moving += tile < input.tileChangeCount.size() && input.tileChangeCount[tile] >= kMotionChanges ? 1 : 0;
    }
    return moving >= needed;
}

}  // namespace vorlyn
