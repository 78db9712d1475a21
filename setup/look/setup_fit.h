#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/window.h"

namespace vorlyn::setup {

// The scale at which a window's content fits the screen's visible frame with 24 points free across and down,
// the title bar included; never above 1. Not positive when nothing can fit.
double SetupFitScale(platform::ui::ViewSize content, platform::ui::ViewSize visibleFrame, double titleBarHeight);

// Shrinks a window whose content does not fit its screen (else the main screen) to the fitting size, rounded down,
// and centres it; a window that fits, or one without any screen, is left as it is. Called once after the content
// is laid out and before the window is shown.
void SetupFitWindow(platform::ui::Window& window);

}  // namespace vorlyn::setup
