#pragma once

// Follows RandR's screen and CRTC changes on a capture's own connection, so that a capture learns when the monitor
// it reads took another size or place (a display resized, grown as well as shrunk) instead of reading the rectangle
// it was made for.

#include <cstdint>
#include <optional>
#include <string>

#include <X11/Xlib.h>

#include "platform/screen_capture.h"

namespace vorlyn::platform {

// The monitor's rectangle in root-window pixels when it exists and lies inside the screen; empty with `error` set
// otherwise. Call with X11ExtensionUse held.
std::optional<PixelRect> FindRandrMonitor(Display* display, std::uint32_t monitorId, std::string& error);

class X11MonitorWatch {
public:
    // Asks for RandR's screen and CRTC change events on the root window, for the monitor `monitorId` as it lies at
    // `area` now. Call with X11ExtensionUse held; false when the server lacks RandR 1.5.
    bool Start(Display* display, std::uint32_t monitorId, const PixelRect& area);
    // Takes `event` when it is one of those changes (a screen change also tells Xlib the new screen size); false for
    // any other event. Call with X11ExtensionUse held.
    bool Take(XEvent& event);
    // Once the events read so far were taken: why a capture made for the monitor's old rectangle cannot go on (it
    // has another size or place now), or nothing. A monitor that is missing for the moment, as while a mode is
    // being switched, is looked for again at the next change. Call with X11ExtensionUse held.
    std::optional<std::string> Check();

private:
    Display* display_ = nullptr;
    std::uint32_t monitorId_ = 0;
    PixelRect area_;
    int eventBase_ = 0;
    bool changed_ = false;
};

}  // namespace vorlyn::platform
