/*
 * Answers questions about the X server named by DISPLAY, each over a connection opened for that
 * call and closed on return, so nothing is kept between calls. Listing turns the RandR reply into
 * X11Monitor entries and hands them to MakeDisplayList. The listing and the capture check hold
 * X11ExtensionUse while they call extensions; the pointer query is core protocol and goes without
 * it.
 */
#include "platform/x11/x11_displays.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_extension_lock.h"
#include "platform/x11/x11_randr.h"

#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

namespace vorlyn::platform {

namespace {

// Far beyond any real setup; a server reporting more is not trusted.
constexpr int kMaxMonitors = 64;

struct DisplayCloser {
    void operator()(Display* display) const { CloseX11Display(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

DisplayHandle OpenDisplayFromEnvironment() {
    const std::optional<std::string> name = DisplayNameFromEnvironment();
    return name ? DisplayHandle(OpenUncountedX11Display(*name)) : nullptr;
}

}  // namespace

std::optional<X11DisplayList> ListDisplays() {
    // Locals are destroyed in reverse order, so the handle must be declared before extensionUse:
    // CloseX11Display would otherwise wait for the shared lock this thread still holds.
    DisplayHandle display = OpenDisplayFromEnvironment();
    if (!display) return std::nullopt;
    const X11ExtensionUse extensionUse;  // released before the display closes
    if (!HasRandrMonitors(display.get())) return std::nullopt;

    int count = 0;
    XRRMonitorInfo* infos = XRRGetMonitors(display.get(), DefaultRootWindow(display.get()), True, &count);
    if (infos == nullptr && count != 0) return std::nullopt;
    // Owned before the count is checked, so that the early return frees the array too. A null list
    // with a count of 0 goes on as an empty one, and unique_ptr skips its deleter for null.
    std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> owned(infos, &XRRFreeMonitors);
    if (count < 0 || count > kMaxMonitors) return std::nullopt;

    std::vector<X11Monitor> monitors;
    monitors.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = infos[i];
        // A nameless or arealess monitor cannot be told apart or captured.
        if (info.name == 0 || info.name > std::numeric_limits<std::uint32_t>::max() || info.width <= 0 ||
            info.height <= 0) {
            continue;
        }
        // The name is an Atom, an unsigned long that may have 64 bits; the range check above makes
        // the narrowing to 32 bits lossless.
        monitors.push_back(X11Monitor{
            .id = static_cast<std::uint32_t>(info.name),
            .x = info.x,
            .y = info.y,
            .width = static_cast<std::uint32_t>(info.width),
            .height = static_cast<std::uint32_t>(info.height),
            .primary = info.primary != 0,
        });
    }
    return MakeDisplayList(std::move(monitors));
}

std::optional<std::pair<double, double>> PointerLocation() {
    DisplayHandle display = OpenDisplayFromEnvironment();
    if (!display) return std::nullopt;

    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root, &child, &rootX, &rootY, &windowX,
                       &windowY, &buttons)) {
        return std::nullopt;
    }
    return std::pair{static_cast<double>(rootX), static_cast<double>(rootY)};
}

bool ScreenCaptureAvailable() {
    DisplayHandle display = OpenDisplayFromEnvironment();
    if (!display) return false;
    const X11ExtensionUse extensionUse;  // released before the display closes
    int eventBase = 0;
    int errorBase = 0;
    return HasRandrMonitors(display.get()) && XShmQueryExtension(display.get()) &&
           XDamageQueryExtension(display.get(), &eventBase, &errorBase) &&
           XFixesQueryExtension(display.get(), &eventBase, &errorBase);
}

// ListDisplays and ScreenCaptureAvailable call this while holding X11ExtensionUse, so it must not
// be taken again here. A server without RandR ends the chain at the first query, before libXrandr
// is called. Version 1.4 fails; 1.5 and 2.0 pass.
bool HasRandrMonitors(Display* display) {
    int opcode = 0;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return XQueryExtension(display, RANDR_NAME, &opcode, &eventBase, &errorBase) &&
           XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 5));
}

}  // namespace vorlyn::platform
