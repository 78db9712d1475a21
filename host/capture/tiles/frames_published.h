#pragma once

#include <atomic>
#include <cstdint>

namespace vorlyn {

// Tile and maintenance frames published to viewers (incremented with release order).
extern std::atomic<std::uint64_t> g_framesPublished;

}  // namespace vorlyn
