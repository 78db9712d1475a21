#pragma once

#include <memory>

#include "platform/ui/window.h"

namespace vorlyn::macprompt {

// A prompt's panel of that content size: titled and closable (plus the extra style), at the floating
// level, with the theme's look, centred on the main screen's visible frame and a third of the free
// height down from its top. Main thread.
std::unique_ptr<platform::ui::Window> MakePromptWindow(double width, double height, unsigned extraStyle);

}  // namespace vorlyn::macprompt
