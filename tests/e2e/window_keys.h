#pragma once

// Named keys pressed through XTest, as a hand on the keyboard would, for what typed text cannot reach: menus and
// dialogs. Xlib stays out of this header.

struct _XDisplay;

namespace vorlyn::test {

enum class Key { kUp, kDown, kLeft, kRight, kReturn, kEscape, kTab, kSpace };

// Presses and releases `key` `times` times; false (nothing pressed) when the server has no key for it.
bool PressKey(_XDisplay* connection, Key key, int times = 1);

}  // namespace vorlyn::test
