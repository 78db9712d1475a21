#pragma once

// The main window's dashboard on a test's X server, found as a user would see it: where the window lies, how far
// below its top the root view starts (the window's menu bar sits above it) and where the layout puts the controls
// for that size.

#include <expected>
#include <string>

#include "app/ui/dashboard_layout.h"
#include "tests/e2e/window_driver.h"

namespace vorlyn::test {

class X11TestScreen;

struct DashboardWindow {
    WindowPlace window;
    int top = 0;  // root-view pixels start this far below the window's top
    ui::DashboardLayout layout;

    // A left click at the centre of `rect`, a rectangle of the layout.
    void Click(_XDisplay* connection, const ui::Rect& rect) const;
};

// Waits up to 10 s for the window "VorlYn-Remote" on `screen` and up to 10 s more for its dashboard to be painted;
// what was missing otherwise.
std::expected<DashboardWindow, std::string> WaitForDashboard(X11TestScreen& screen);

// The ID's nine digits without the grouping blanks.
std::string IdDigits(std::string grouped);

}  // namespace vorlyn::test
