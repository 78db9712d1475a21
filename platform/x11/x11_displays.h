#pragma once

// Reading the display list of platform/display_list.h, the pointer and the capture extensions from the X server
// named by DISPLAY.

#include <optional>
#include <utility>

#include "platform/display_list.h"

namespace vorlyn::platform {

// The monitors of the display named by DISPLAY; empty when it cannot be opened or lacks RandR 1.5.
std::optional<X11DisplayList> ListDisplays();

// The pointer in root-window pixels; empty without a display or when the pointer is on another screen.
std::optional<std::pair<double, double>> PointerLocation();

// Whether the display named by DISPLAY opens and offers every extension capture uses: RandR 1.5 (monitors),
// MIT-SHM, DAMAGE and XFIXES.
bool ScreenCaptureAvailable();

}  // namespace vorlyn::platform
