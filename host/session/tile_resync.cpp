/*
 * Computes the resync gap from poster size and byte rate, with a floor.
 */
#include "host/session/tile_resync.h"

#include <algorithm>

namespace vorlyn {

std::int64_t TileResyncGapMs(std::uint64_t lastPosterBytes, std::uint32_t maxBytesPerSecond) {
    constexpr std::int64_t kBaseIntervalMs = 60;
    std::int64_t interval = kBaseIntervalMs;
    if (lastPosterBytes != 0 && maxBytesPerSecond != 0) {
        // 3,000,000 bytes at 1,500,000 per second give 2000 ms; 500,000 give 333, raised to 1000
        // below.
        interval = std::max(interval, static_cast<std::int64_t>(lastPosterBytes * 1000 / maxBytesPerSecond));
    }
    return std::max(interval, kMinTileResyncGapMs);
}

}  // namespace vorlyn
