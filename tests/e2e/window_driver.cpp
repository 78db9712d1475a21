#include "tests/e2e/window_driver.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>
#include <vector>

namespace vorlyn::test {
namespace {

// Lets the application take each event before the next, as a hand would.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

std::optional<KeySym> KeySymOf(char c) {
    if (c == ' ') return XK_space;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return static_cast<KeySym>(c);  // Latin-1 keysyms
    return std::nullopt;
}

KeySym SymOf(Key key) {
    switch (key) {
        case Key::kUp: return XK_Up;
        case Key::kDown: return XK_Down;
        case Key::kLeft: return XK_Left;
        case Key::kRight: return XK_Right;
        case Key::kReturn: return XK_Return;
        case Key::kEscape: return XK_Escape;
        case Key::kTab: return XK_Tab;
        case Key::kSpace: return XK_space;
    }
    return NoSymbol;
}

bool NameIs(Display* connection, ::Window window, std::string_view title) {
    char* name = nullptr;
    if (XFetchName(connection, window, &name) == 0 || name == nullptr) return false;
    const bool same = title == name;
    XFree(name);
    return same;
}

}  // namespace

std::optional<WindowPlace> FindTopLevelWindow(Display* connection, std::string_view title) {
    const ::Window root = DefaultRootWindow(connection);
    ::Window rootReturn = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(connection, root, &rootReturn, &parent, &children, &count) == 0) return std::nullopt;
    std::optional<WindowPlace> place;
    for (unsigned int i = 0; i < count && !place; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(connection, children[i], &attributes) == 0 || attributes.map_state != IsViewable) {
            continue;
        }
        if (!NameIs(connection, children[i], title)) continue;
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(connection, children[i], root, 0, 0, &x, &y, &child);
        place = WindowPlace{x, y, attributes.width, attributes.height};
    }
    if (children != nullptr) XFree(children);
    return place;
}

void MovePointer(Display* connection, int x, int y) {
    XTestFakeMotionEvent(connection, -1, x, y, CurrentTime);
    XSync(connection, False);
    Pause();
}

void Click(Display* connection, int x, int y) {
    MovePointer(connection, x, y);
    XTestFakeButtonEvent(connection, 1, True, CurrentTime);
    XSync(connection, False);
    Pause();
    XTestFakeButtonEvent(connection, 1, False, CurrentTime);
    XSync(connection, False);
    Pause();
}

bool TypeText(Display* connection, std::string_view text) {
    std::vector<KeyCode> keys;
    for (const char c : text) {
        const std::optional<KeySym> sym = KeySymOf(c);
        const KeyCode code = sym ? XKeysymToKeycode(connection, *sym) : 0;
        if (code == 0) return false;
        keys.push_back(code);
    }
    for (const KeyCode code : keys) {
        XTestFakeKeyEvent(connection, code, True, CurrentTime);
        XTestFakeKeyEvent(connection, code, False, CurrentTime);
        XSync(connection, False);
        Pause();
    }
    return true;
}

bool PressKey(Display* connection, Key key, int times) {
    const KeyCode code = XKeysymToKeycode(connection, SymOf(key));
    if (code == 0) return false;
    for (int i = 0; i < times; ++i) {
        XTestFakeKeyEvent(connection, code, True, CurrentTime);
        XSync(connection, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        XTestFakeKeyEvent(connection, code, False, CurrentTime);
        XSync(connection, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    return true;
}

}  // namespace vorlyn::test
