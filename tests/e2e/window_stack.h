#pragma once

// The top-level windows on a test's X server, for telling a dialog or a popup menu from the main window. Xlib stays
// out of this header; the connection is Xlib's Display.

#include <optional>
#include <vector>

#include "tests/e2e/window_driver.h"

struct _XDisplay;

namespace vorlyn::test {

struct TopLevel {
    WindowPlace place;
    bool overrideRedirect = false;  // menus and tooltips, which no window manager handles
};

// The mapped top-level windows, bottom to top.
std::vector<TopLevel> TopLevelWindows(_XDisplay* connection);

// A mapped top-level window other than `main` that is no menu or tooltip: a dialog. None while there is none.
std::optional<WindowPlace> DialogBeside(_XDisplay* connection, const WindowPlace& main);

// Whether a menu or another popup larger than a few pixels is up.
bool PopupShown(_XDisplay* connection);

// The top-level window that holds the keyboard focus; none while the focus is on the root or nowhere.
std::optional<WindowPlace> FocusedTopLevel(_XDisplay* connection);

}  // namespace vorlyn::test
