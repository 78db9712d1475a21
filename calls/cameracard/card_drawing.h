#pragma once

// What the card's views share when they draw: their frames as the drawing layer's rectangles.

#include "platform/ui/draw/draw_types.h"
#include "platform/ui/geometry.h"

namespace vorlyn::remotecamera {

inline platform::ui::RectF ToRectF(platform::ui::ViewRect rect) { return {rect.x, rect.y, rect.width, rect.height}; }

}  // namespace vorlyn::remotecamera
