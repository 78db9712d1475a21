/*
 * Reads the X server's window tree to tell which windows are on screen and which one has the
 * keyboard focus, sending no input. TopLevelWindows queries the server afresh on each call, and
 * DialogBeside and PopupShown pick from its result by the override-redirect flag, which menus and
 * tooltips set to bypass the window manager. FocusedTopLevel starts from the focused window
 * instead and climbs.
 */
#include "tests/e2e/window_stack.h"

#include <X11/Xlib.h>

namespace vorlyn::test {
namespace {

bool SamePlace(const WindowPlace& a, const WindowPlace& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

std::vector<TopLevel> TopLevelWindows(Display* connection) {
    const ::Window root = DefaultRootWindow(connection);
    ::Window rootReturn = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    std::vector<TopLevel> windows;
    if (XQueryTree(connection, root, &rootReturn, &parent, &children, &count) == 0) return windows;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(connection, children[i], &attributes) == 0 || attributes.map_state != IsViewable) {
            continue;
        }
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(connection, children[i], root, 0, 0, &x, &y, &child);
        windows.push_back({{x, y, attributes.width, attributes.height}, attributes.override_redirect != 0});
    }
    if (children != nullptr) XFree(children);
    return windows;
}

// The main window is recognised by its place alone, so `main` must be current: after a move or
// resize it would itself be returned as the dialog.
std::optional<WindowPlace> DialogBeside(Display* connection, const WindowPlace& main) {
    for (const TopLevel& window : TopLevelWindows(connection)) {
        if (!window.overrideRedirect && !SamePlace(window.place, main)) return window.place;
    }
    return std::nullopt;
}

bool PopupShown(Display* connection) {
    for (const TopLevel& window : TopLevelWindows(connection)) {
        // Both sides must exceed 20 pixels, so a 200 by 20 window does not count.
        if (window.overrideRedirect && window.place.width > 20 && window.place.height > 20) return true;
    }
    return false;
}

std::optional<WindowPlace> FocusedTopLevel(Display* connection) {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(connection, &focus, &revert);
    const ::Window root = DefaultRootWindow(connection);
    if (focus == None || focus == PointerRoot || focus == root) return std::nullopt;
    // Up to the root's child that holds the focused window.
    for (;;) {
        ::Window rootReturn = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(connection, focus, &rootReturn, &parent, &children, &count) == 0) return std::nullopt;
        if (children != nullptr) XFree(children);
        // With B focused inside A, a child of the root, the first pass climbs to A and the second
        // stops there, its parent being the root.
        if (parent == root) break;
        focus = parent;
    }
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(connection, focus, &attributes) == 0) return std::nullopt;
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(connection, focus, root, 0, 0, &x, &y, &child);
    return WindowPlace{x, y, attributes.width, attributes.height};
}

}  // namespace vorlyn::test
