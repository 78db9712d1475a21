/*
 * Defines the process-wide counter of published frames, which starts at zero.
 */
#include "host/capture/tiles/frames_published.h"

namespace vorlyn {

std::atomic<std::uint64_t> g_framesPublished{0};

}  // namespace vorlyn
