#pragma once

// The root view as the dashboard's actions reach it: its one-line status line, redraws and relayouts, the session
// notice toast, the theme of the views it holds, its layout and the dropdown menus under its controls. The
// application fills each with the root view's own; an unset one does nothing, so a test fills what it watches.

#include <functional>
#include <string_view>

#include "app/ui/dashboard_layout.h"
#include "app/ui/primitives.h"
#include "platform/ui/geometry.h"

namespace vorlyn::platform::ui {
class Menu;
}

namespace vorlyn::app {

struct DashboardSurface {
    std::function<void(std::string_view text)> setStatusLine{};
    std::function<void()> redraw{};
    std::function<void()> relayout{};
    std::function<void(std::string_view text)> showSessionNotice{};
    // Re-themes the window and what the root view holds (its text fields, the chat box) after a theme change.
    std::function<void()> applyTheme{};
    // The root view's layout for its current size and scroll offset.
    std::function<ui::DashboardLayout()> layout{};
    // Opens the menu at a point of the root view (flipped coordinates); the menu outlives the call.
    std::function<void(platform::ui::Menu& menu, platform::ui::ViewPoint at)> popUpMenu{};

    void SetStatusLine(std::string_view text) const;
    void Redraw() const;
    void Relayout() const;
    void ShowSessionNotice(std::string_view text) const;
    void ApplyTheme() const;
    // All rectangles empty without a layout.
    ui::DashboardLayout Layout() const;
    // Opens the menu under a control: at its bottom-left corner, 2 points lower.
    void PopUpMenuUnder(platform::ui::Menu& menu, const ui::Rect& control) const;
};

}  // namespace vorlyn::app
