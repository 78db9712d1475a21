#pragma once

// The X11 display list for screen capture: RandR monitors in root-window pixels (one point is one pixel on X11).

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vorlyn::platform {

// One RandR monitor; coordinates are root-window pixels, origin top left.
struct X11Monitor {
    std::uint32_t id = 0;        // the monitor's name atom: non-zero and stable while the server runs
    std::uint32_t mirrorOf = 0;  // monitor with the same geometry this one repeats; 0 when none
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;

    bool operator==(const X11Monitor&) const = default;
};

struct X11DisplayList {
    std::vector<X11Monitor> monitors;  // in the server's order
    std::uint32_t mainDisplay = 0;     // the primary monitor, else the first; 0 when there is no monitor
};

// Fills in mirrorOf and picks the main display. Of monitors sharing one geometry, the primary (else the first
// listed) is the original and the others mirror it.
X11DisplayList MakeDisplayList(std::vector<X11Monitor> monitors);

// The monitors of the display named by DISPLAY; empty when it cannot be opened or lacks RandR 1.5.
std::optional<X11DisplayList> ListDisplays();

// The pointer in root-window pixels; empty without a display or when the pointer is on another screen.
std::optional<std::pair<double, double>> PointerLocation();

// Whether the display named by DISPLAY opens and offers every extension capture uses: RandR 1.5 (monitors),
// MIT-SHM, DAMAGE and XFIXES.
bool ScreenCaptureAvailable();

}  // namespace vorlyn::platform
