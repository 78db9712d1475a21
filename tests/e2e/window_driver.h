#pragma once

// Driving an application's window on a test's X server as a user would, through XTest: where a top-level window
// lies, pointer clicks, typed text and named keys. Xlib stays out of this header; the connection is Xlib's Display.

#include <optional>
#include <string>
#include <string_view>

struct _XDisplay;

namespace vorlyn::test {

struct WindowPlace {
    int x = 0;  // root-window pixels of the window's top left corner
    int y = 0;
    int width = 0;
    int height = 0;
};

// The mapped top-level window named `title`; none while there is none.
std::optional<WindowPlace> FindTopLevelWindow(_XDisplay* connection, std::string_view title);

void MovePointer(_XDisplay* connection, int x, int y);
// A left click at (x, y) of the root window.
void Click(_XDisplay* connection, int x, int y);
// Types printable ASCII as key presses, with Shift held for the characters on a key's second level; false (nothing
// typed) for a character the server's keyboard has no key for.
bool TypeText(_XDisplay* connection, std::string_view text);
// Presses the left button at (x, y), moves to (toX, toY) in steps and releases it there.
void Drag(_XDisplay* connection, int x, int y, int toX, int toY);

// Keys that typed text cannot reach, for menus, dialogs and the file panel.
enum class Key { kUp, kDown, kLeft, kRight, kReturn, kEscape, kTab, kSpace, kF2, kF5, kF6, kF8 };

// Presses and releases `key` `times` times, slowly enough for a menu to follow each; false (nothing pressed) when
// the server has no key for it.
bool PressKey(_XDisplay* connection, Key key, int times = 1);

}  // namespace vorlyn::test
