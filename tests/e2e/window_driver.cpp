/*
 * Finds a window by its title and plays mouse and keyboard input into the X server through XTest,
 * as if it came from real devices. Positions are root-window pixels, so a caller adds its own
 * offsets to the place FindTopLevelWindow returns before it moves, clicks or drags. Text and named
 * keys go to whichever window holds the keyboard focus, so the right field must be focused first.
 * Input steps end in XSync, which waits until the server has processed the request, and then a
 * short sleep.
 */
#include "tests/e2e/window_driver.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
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

// A key and whether Shift reaches the character on it.
struct KeyStroke {
    KeyCode code = 0;
    bool shift = false;
};

// Tries the first two levels of the key's first layout group: on a US layout 'a' matches level 0
// and needs no Shift, while 'A' matches level 1 of the same key. A character reachable only
// through another modifier or group gives nullopt.
std::optional<KeyStroke> StrokeOf(Display* connection, char c) {
    if (c < ' ' || c > '~') return std::nullopt;
    const KeySym sym = c == ' ' ? XK_space : static_cast<KeySym>(c);  // printable ASCII keysyms are Latin-1
    const KeyCode code = XKeysymToKeycode(connection, sym);
    if (code == 0) return std::nullopt;
    if (XkbKeycodeToKeysym(connection, code, 0, 0) == sym) return KeyStroke{code, false};
    if (XkbKeycodeToKeysym(connection, code, 0, 1) == sym) return KeyStroke{code, true};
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
        case Key::kF2: return XK_F2;
        case Key::kF5: return XK_F5;
        case Key::kF6: return XK_F6;
        case Key::kF8: return XK_F8;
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
    // XQueryTree lists children from the bottom of the stack up, so of two viewable windows with
    // the same title the lower one is returned.
    for (unsigned int i = 0; i < count && !place; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(connection, children[i], &attributes) == 0 || attributes.map_state != IsViewable) {
            continue;
        }
        if (!NameIs(connection, children[i], title)) continue;
        int x = 0, y = 0;
        ::Window child = 0;
        // Translating the window's own (0, 0) gives the corner inside its border; attributes.x and
        // attributes.y would give the border's outer corner.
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
    std::vector<KeyStroke> strokes;
    // Every character is resolved before the first press, so an unsupported one late in the text
    // cannot leave a field half filled.
    for (const char c : text) {
        const std::optional<KeyStroke> stroke = StrokeOf(connection, c);
        if (!stroke) return false;
        strokes.push_back(*stroke);
    }
    const KeyCode shift = XKeysymToKeycode(connection, XK_Shift_L);
    for (const KeyStroke& stroke : strokes) {
        if (stroke.shift && shift == 0) return false;
    }
    for (const KeyStroke& stroke : strokes) {
        // Shift is held for this stroke alone: "aB" sends a down, a up, Shift down, b down, b up,
        // Shift up.
        if (stroke.shift) XTestFakeKeyEvent(connection, shift, True, CurrentTime);
        XTestFakeKeyEvent(connection, stroke.code, True, CurrentTime);
        XTestFakeKeyEvent(connection, stroke.code, False, CurrentTime);
        if (stroke.shift) XTestFakeKeyEvent(connection, shift, False, CurrentTime);
        XSync(connection, False);
        Pause();
    }
    return true;
}

void Drag(Display* connection, int x, int y, int toX, int toY) {
    MovePointer(connection, x, y);
    XTestFakeButtonEvent(connection, 1, True, CurrentTime);
    XSync(connection, False);
    Pause();
    constexpr int kSteps = 12;
    for (int step = 1; step <= kSteps; ++step) {
        // Multiplying before dividing keeps short drags moving in integer steps: from x = 100 to
        // 130, step 1 gives 100 + 30 / 12 = 102 and step 12 lands exactly on 130.
        MovePointer(connection, x + (toX - x) * step / kSteps, y + (toY - y) * step / kSteps);
    }
    XTestFakeButtonEvent(connection, 1, False, CurrentTime);
    XSync(connection, False);
    Pause();
}

bool PressKey(Display* connection, Key key, int times) {
    const KeyCode code = XKeysymToKeycode(connection, SymOf(key));
    if (code == 0) return false;
    for (int i = 0; i < times; ++i) {
        // Press and release are synced separately so that the key is really held for 40 ms between
        // them.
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
