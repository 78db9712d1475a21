#pragma once

// Privacy mode's shields as Qt windows: black, frameless, kept out of the window manager's hands (override-redirect
// on X11), raised above every window when made, with an empty input shape so the pointer reaches the windows
// beneath. A window raised later, as the session banner does when it shows, stays above them. Made and destroyed
// on the main thread; their X window ids are what screen capture leaves out.

#include <memory>

#include "platform/shield_windows.h"

namespace vorlyn::platform::ui {

// The factory privacy mode takes at start-up (hostprivacy::SetShieldWindowFactory), on the main thread once the
// Application has started. Null when the application does not run on an X server (the offscreen platform has no
// screens to shield).
std::shared_ptr<ShieldWindowFactory> MakeQtShieldWindowFactory();

}  // namespace vorlyn::platform::ui
