#pragma once

// Choosing the theme: the tab strip's theme button, the Settings pane's theme dropdown and the View menu's theme
// items. A chosen mode is applied, stored under "UiTheme" and shown by the View menu's check marks. Main thread.

#include <memory>

#include "app/dashboard/dashboard_surface.h"
#include "app/ui/theme.h"
#include "platform/ui/menu.h"

namespace vorlyn::platform {
class Preferences;
}

namespace vorlyn::app {

class MenuBar;

class ThemeActions {
public:
    // The preferences outlive the actions.
    ThemeActions(DashboardSurface surface, platform::Preferences& preferences);

    // The menu bar whose View menu shows the mode (null: none).
    void SetMenuBar(MenuBar* menuBar) { menuBar_ = menuBar; }

    void ApplyThemeMode(ui::ThemeMode mode);
    // Light while dark is shown, else Dark: from System it switches to the explicit opposite of what is shown.
    void ToggleTheme();
    // Pops up "System", "Light" and "Dark" under the theme dropdown, the current mode checked.
    void OnThemeCombo();
    // A theme item was chosen; its tag is the mode.
    void OnThemeMenu(int tag);

    // The dropdown last popped up (null before the first); it lives until the next one.
    platform::ui::Menu* OpenDropdown() const { return dropdown_.get(); }

private:
    DashboardSurface surface_;
    platform::Preferences& preferences_;
    MenuBar* menuBar_ = nullptr;
    std::unique_ptr<platform::ui::Menu> dropdown_;
};

}  // namespace vorlyn::app
