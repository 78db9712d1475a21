#pragma once

// Which display a share shows and at what size the capture delivers it.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/screen_capture.h"

namespace vorlyn::share {

inline constexpr std::uint32_t kShareWidth = 1280;

// The display at position `selected` of the list ordered main display first, then by ascending id; a negative
// position means the main display, one past the end the last display. Empty when there is no display.
std::optional<platform::ShareableDisplay> PickShareDisplay(std::span<const platform::ShareableDisplay> displays,
                                                           std::uint32_t mainDisplay, int selected);

// The capture size of a display: 1280 wide, the display's aspect kept, the height rounded down to an even number
// and at least 2. Empty for a display without a size.
std::optional<platform::StreamConfiguration> ShareStreamConfiguration(const platform::ShareableDisplay& display);

}  // namespace vorlyn::share
