#include "platform/display_list.h"

#include <utility>

namespace vorlyn::platform {

namespace {

bool SameGeometry(const X11Monitor& a, const X11Monitor& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The monitor of `monitor`'s geometry group the others mirror: the primary, else the first listed.
const X11Monitor& OriginalOf(const std::vector<X11Monitor>& monitors, const X11Monitor& monitor) {
    const X11Monitor* first = &monitor;
    for (const X11Monitor& candidate : monitors) {
        if (!SameGeometry(candidate, monitor)) continue;
        if (candidate.primary) return candidate;
        if (&candidate < first) first = &candidate;
    }
    return *first;
}

}  // namespace

X11DisplayList MakeDisplayList(std::vector<X11Monitor> monitors) {
    X11DisplayList list;
    for (X11Monitor& monitor : monitors) {
        const X11Monitor& original = OriginalOf(monitors, monitor);
        monitor.mirrorOf = &original == &monitor ? 0 : original.id;
    }
    for (const X11Monitor& monitor : monitors) {
        if (monitor.primary) {
            list.mainDisplay = monitor.id;
            break;
        }
    }
    if (list.mainDisplay == 0 && !monitors.empty()) list.mainDisplay = monitors.front().id;
    list.monitors = std::move(monitors);
    return list;
}

}  // namespace vorlyn::platform
