/*
 * Looks up a monitor's rectangle and reports when it no longer matches the one a watch was started
 * with. Start selects the RandR events, Take consumes them and marks a change, and Check repeats
 * the lookup only when one is marked. Events must pass through Take before Check, because Take
 * also refreshes the screen size the lookup tests against.
 */
#include "platform/x11/x11_monitor_watch.h"

#include <memory>

#include <X11/extensions/Xrandr.h>

#include "platform/x11/x11_randr.h"

namespace vorlyn::platform {

namespace {

constexpr int kMonitorWatchMaxSide = 16384;
// Far beyond any real setup; a server reporting more is not trusted.
constexpr int kMonitorWatchMaxMonitors = 64;

}  // namespace

std::optional<PixelRect> FindRandrMonitor(Display* display, std::uint32_t monitorId, std::string& error) {
    if (!HasRandrMonitors(display)) {
        error = "The X server offers no RandR 1.5 monitors";
        return std::nullopt;
    }
    int count = 0;
    XRRMonitorInfo* infos = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> owned(infos, &XRRFreeMonitors);
    // An empty list counts as unreadable here; owned frees the array on every return.
    if (infos == nullptr || count <= 0 || count > kMonitorWatchMaxMonitors) {
        error = "The X server's monitor list cannot be read";
        return std::nullopt;
    }
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = infos[i];
        if (info.name != monitorId) continue;
        const std::int64_t screenWidth = DisplayWidth(display, DefaultScreen(display));
        const std::int64_t screenHeight = DisplayHeight(display, DefaultScreen(display));
        // The rectangle must lie inside the screen: x 1920 with width 1920 fits a screen 3840
        // wide, width 1921 does not. The sums are 64-bit, so they cannot overflow.
        if (info.width <= 0 || info.height <= 0 || info.width > kMonitorWatchMaxSide ||
            info.height > kMonitorWatchMaxSide || info.x < 0 || info.y < 0 ||
            std::int64_t{info.x} + info.width > screenWidth ||
            std::int64_t{info.y} + info.height > screenHeight) {
            error = "The monitor " + std::to_string(monitorId) + " has an unusable geometry";
            return std::nullopt;
        }
        return PixelRect{.x = info.x, .y = info.y, .width = info.width, .height = info.height};
    }
    error = "There is no monitor " + std::to_string(monitorId);
    return std::nullopt;
}

bool X11MonitorWatch::Start(Display* display, std::uint32_t monitorId, const PixelRect& area) {
    int errorBase = 0;
    if (!HasRandrMonitors(display) || !XRRQueryExtension(display, &eventBase_, &errorBase)) return false;
    // Set only after both checks pass, so a watch that never started lets Take refuse every event.
    display_ = display;
    monitorId_ = monitorId;
    area_ = area;
    // CRTC changes arrive as events of type RRNotify, which is why Take tests for that type.
    XRRSelectInput(display, DefaultRootWindow(display), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
    return true;
}

bool X11MonitorWatch::Take(XEvent& event) {
    if (display_ == nullptr) return false;
    if (event.type == eventBase_ + RRScreenChangeNotify) {
        // Without this Xlib's DisplayWidth and DisplayHeight would keep their old values, and a
        // monitor on a grown screen could be refused.
        XRRUpdateConfiguration(&event);
    } else if (event.type != eventBase_ + RRNotify) {
        return false;
    }
    changed_ = true;
    return true;
}

std::optional<std::string> X11MonitorWatch::Check() {
    if (!changed_) return std::nullopt;
    std::string error;
    const std::optional<PixelRect> now = FindRandrMonitor(display_, monitorId_, error);
    if (!now) return std::nullopt;  // changed_ stays set: the next change looks again
    changed_ = false;
    if (*now == area_) return std::nullopt;
    // area_ keeps the starting rectangle, so a later notification reports the difference again if
    // it still exists.
    return "The monitor " + std::to_string(monitorId_) + " changed its size or place";
}

}  // namespace vorlyn::platform
