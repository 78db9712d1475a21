/*
 * Looks up the server's keycode for a named key and plays it through XTest as separate press and
 * release events, which go to the window holding the keyboard focus.
 */
#include "tests/e2e/window_keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace vorlyn::test {
namespace {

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

}  // namespace

bool PressKey(Display* connection, Key key, int times) {
    const KeyCode code = XKeysymToKeycode(connection, SymOf(key));
    // Checked before the loop, so a missing key sends nothing; a count of zero also sends nothing
    // but returns true.
    if (code == 0) return false;
    // Lets the application take each event before the next.
    for (int i = 0; i < times; ++i) {
        XTestFakeKeyEvent(connection, code, True, CurrentTime);
        XSync(connection, False);
        // Held 40 ms, then released for 80 ms: three presses take at least 360 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        XTestFakeKeyEvent(connection, code, False, CurrentTime);
        XSync(connection, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    return true;
}

}  // namespace vorlyn::test
