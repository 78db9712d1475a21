#pragma once

// RandR support shared by the X11 display list and the capture streams.

#include <X11/Xlib.h>

namespace vorlyn::platform {

// Whether the server offers RandR 1.5 (monitors). The core query comes first: on a server without RandR,
// libXrandr's own query keeps per-connection state that closing the display never frees.
bool HasRandrMonitors(Display* display);

}  // namespace vorlyn::platform
