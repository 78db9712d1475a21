#pragma once

// Shield windows: black, frameless, top-level windows that cover one monitor each for the person at this machine
// while letting pointer input through to the windows beneath. The user-interface layer makes them; privacy mode
// asks for them. Used on the main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/screen_capture.h"

namespace vorlyn::platform {

class ShieldWindow {
public:
    virtual ~ShieldWindow() = default;  // takes the window down
    // The window's number as screen capture knows it (an X window id); 1 or more.
    virtual std::uint32_t WindowId() const = 0;
};

class ShieldWindowFactory {
public:
    virtual ~ShieldWindowFactory() = default;
    // The monitors' rectangles in root-window pixels, in the order of the display list; empty when unknown.
    virtual std::vector<PixelRect> ScreenFrames() = 0;
    // A shown shield over `frame`, above every other window; null when it cannot be made.
    virtual std::unique_ptr<ShieldWindow> MakeShield(const PixelRect& frame) = 0;
    // `changed` runs on the main queue whenever the monitors may have changed, until it is replaced (an empty
    // function stops the watching).
    virtual void WatchScreens(std::function<void()> changed) = 0;
};

}  // namespace vorlyn::platform
