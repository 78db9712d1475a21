/*
 * Guards each hook with a test, since calling an empty std::function throws, so the dashboard's
 * actions can call these methods without checking what is set.
 */
#include "app/dashboard/dashboard_surface.h"

namespace vorlyn::app {

void DashboardSurface::SetStatusLine(std::string_view text) const {
    if (setStatusLine) setStatusLine(text);
}

void DashboardSurface::Redraw() const {
    if (redraw) redraw();
}

void DashboardSurface::Relayout() const {
    if (relayout) relayout();
}

void DashboardSurface::ShowSessionNotice(std::string_view text) const {
    if (showSessionNotice) showSessionNotice(text);
}

void DashboardSurface::ApplyTheme() const {
    if (applyTheme) applyTheme();
}

ui::DashboardLayout DashboardSurface::Layout() const { return layout ? layout() : ui::DashboardLayout{}; }

void DashboardSurface::PopUpMenuUnder(platform::ui::Menu& menu, const ui::Rect& control) const {
    // A control with left 10 and bottom 40 gets its menu at (10, 42).
    if (popUpMenu) popUpMenu(menu, {control.left, control.bottom + 2});
}

}  // namespace vorlyn::app
