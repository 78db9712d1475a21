#pragma once

// Where everything of the file panel goes for a given size of the view: the title bar, the two panes with their
// boxes, the key bar, the transfers list and the prompt box. Pure geometry in points, origin top left, y down.

#include <cstddef>
#include <cstdint>

#include "platform/ui/geometry.h"

namespace vorlyn::files {

using platform::ui::ViewRect;

inline constexpr double kHeaderHeight = 44;
inline constexpr double kKeyBarHeight = 40;
inline constexpr double kRowHeight = 24;
inline constexpr std::size_t kMaxJobRows = 4;

struct PaneLayout {
    ViewRect frame;
    ViewRect title;
    ViewRect drivesButton;
    ViewRect path;
    ViewRect columns;
    ViewRect list;
    ViewRect status;
    ViewRect scrollbar;
    double modifiedX = 0;
    double sizeX = 0;
    double rowHeight = kRowHeight;
    std::int32_t visibleRows = 1;
};

struct LayoutRects {
    ViewRect bounds;
    ViewRect header;
    ViewRect keyBar;
    ViewRect transfers;
    ViewRect prompt;
    PaneLayout panes[2];
};

// The layout of a view with these bounds while the session has `jobRows` transfer jobs.
LayoutRects ComputeLayout(ViewRect bounds, std::size_t jobRows);

// Width of a button sized by its label in the Small role: the label's width rounded up plus 22, at least 28.
double PanelButtonWidth(double labelWidth);

}  // namespace vorlyn::files
