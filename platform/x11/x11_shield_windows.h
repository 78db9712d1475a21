#pragma once

// Shield windows made with plain Xlib: override-redirect, black, with an empty input shape so the pointer reaches
// the windows beneath; the monitors are watched through RandR.

#include <memory>

#include "platform/shield_windows.h"

namespace vorlyn::platform {

// On the display named by DISPLAY. Null when it cannot be opened or lacks XFixes 2 or SHAPE (input shapes).
std::unique_ptr<ShieldWindowFactory> MakeX11ShieldWindowFactory();

}  // namespace vorlyn::platform
