#pragma once

#include "platform/ui/draw/draw_types.h"
#include "platform/ui/draw/offscreen_surface.h"

namespace vorlyn::test {

// Creates the process's Qt GUI application once, on Qt's offscreen platform, so that fonts,
// images and painters work without a display. Never destroyed.
void EnsureGuiApplication();

// Pixels that are not fully transparent within [x0, x1) × [y0, y1) of a surface.
struct InkBounds {
    int left = 0;
    int top = 0;
    int right = 0;   // exclusive
    int bottom = 0;  // exclusive
    int count = 0;   // pixels with any ink; 0 means no ink, and the bounds are meaningless
};
InkBounds FindInk(const platform::ui::OffscreenSurface& surface, int x0, int y0, int x1, int y1);
InkBounds FindInk(const platform::ui::OffscreenSurface& surface);

}  // namespace vorlyn::test
