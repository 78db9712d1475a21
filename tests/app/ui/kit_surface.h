#pragma once

#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/offscreen_surface.h"
#include "tests/platform/ui/draw/gui_app.h"

namespace vorlyn::test {

// An offscreen drawing pass that is current on this thread, so the kit's painters draw into it.
struct KitSurface {
    KitSurface(int width, int height) : surface(width, height), current(surface.Context()) {}

    platform::ui::OffscreenSurface surface;
    platform::ui::ScopedDrawingContext current;
};

}  // namespace vorlyn::test
