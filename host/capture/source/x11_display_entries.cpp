#include "host/capture/source/x11_display_entries.h"

namespace vorlyn::macdisplay {

namespace {

// The main display's top left in root-window pixels; the root origin when there is no main display.
Point MainOrigin(const platform::X11DisplayList& list) {
    for (const platform::X11Monitor& monitor : list.monitors) {
        if (monitor.id == list.mainDisplay) return {static_cast<double>(monitor.x), static_cast<double>(monitor.y)};
    }
    return {};
}

}  // namespace

X11DisplayEntries ToDisplayEntries(const platform::X11DisplayList& list) {
    const Point origin = MainOrigin(list);
    X11DisplayEntries result{.entries = {}, .mainDisplay = list.mainDisplay};
    result.entries.reserve(list.monitors.size());
    for (const platform::X11Monitor& monitor : list.monitors) {
        result.entries.push_back(DisplayEntry{
            .id = monitor.id,
            .mirrorOf = monitor.mirrorOf,
            .bounds = {static_cast<double>(monitor.x) - origin.x, static_cast<double>(monitor.y) - origin.y,
                       static_cast<double>(monitor.width), static_cast<double>(monitor.height)},
            .modePixelWidth = monitor.width,
        });
    }
    return result;
}

Point ToGlobalPoint(std::pair<double, double> rootPixel, const platform::X11DisplayList& list) {
    const Point origin = MainOrigin(list);
    return {rootPixel.first - origin.x, rootPixel.second - origin.y};
}

}  // namespace vorlyn::macdisplay
