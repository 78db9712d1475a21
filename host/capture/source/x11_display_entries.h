#pragma once

// Turns the X11 monitor list into the display entries the capture planner takes. Global points put the origin at
// the top left of the main display; one point is one pixel on X11.

#include <cstdint>
#include <utility>
#include <vector>

#include "host/capture/source/display_plan.h"
#include "platform/display_list.h"

namespace vorlyn::macdisplay {

struct X11DisplayEntries {
    std::vector<DisplayEntry> entries;
    uint32_t mainDisplay = 0;
};

X11DisplayEntries ToDisplayEntries(const platform::X11DisplayList& list);

// A root-window pixel position (such as the pointer's) in the same global points as ToDisplayEntries.
Point ToGlobalPoint(std::pair<double, double> rootPixel, const platform::X11DisplayList& list);

}  // namespace vorlyn::macdisplay
