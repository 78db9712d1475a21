#pragma once

// Turning damage reported on the root window into the dirty rectangles of one monitor's capture buffer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/screen_capture.h"

namespace vorlyn::platform {

// The damaged root-window rectangles that fall on `monitor` (root-window pixels), in the pixels of a buffer of
// bufferWidth x bufferHeight showing that monitor. A scaled buffer gets each rectangle rounded outward and grown
// by the reach of the bilinear filter, so no changed output pixel is left out. Empty optional (the whole frame)
// when more than `maxRects` rectangles remain.
std::optional<std::vector<PixelRect>> DamageToBufferRects(std::span<const PixelRect> rootRects,
                                                          const PixelRect& monitor, std::uint32_t bufferWidth,
                                                          std::uint32_t bufferHeight, std::size_t maxRects);

}  // namespace vorlyn::platform
