#pragma once

#include <optional>

#include "platform/ui/geometry.h"

namespace vorlyn::platform::ui {

// Where the mouse pointer is now, in screen coordinates; nullopt where the display cannot tell. Main thread.
std::optional<ViewPoint> PointerScreenLocation();

}  // namespace vorlyn::platform::ui
