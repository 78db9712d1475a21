#pragma once

// The display list screen capture works with: the monitors of the X screen in root-window pixels (one point is one
// pixel on X11), origin top left, and which of them is the main one. Plain data; platform/x11/ reads it from the
// server.

#include <cstdint>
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

}  // namespace vorlyn::platform
