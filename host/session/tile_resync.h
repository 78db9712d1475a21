#pragma once

// How often a send loop may ask for a tile keyframe to repair a chain with gaps: no sooner than a keyframe of the
// last poster's size takes to cross the profile's byte rate, and never more than once a second.

#include <cstdint>

namespace vorlyn {

inline constexpr std::int64_t kMinTileResyncGapMs = 1000;

// The shortest gap between two resync requests, in milliseconds; a byte rate of 0 is unlimited.
std::int64_t TileResyncGapMs(std::uint64_t lastPosterBytes, std::uint32_t maxBytesPerSecond);

}  // namespace vorlyn
