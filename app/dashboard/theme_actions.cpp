/*
 * Switches the theme and brings everything that shows it into step. The toggle and the dropdown
 * both end in ApplyThemeMode, which sets the mode, stores it, restyles the surface, updates the
 * menu bar's marks and redraws last.
 */
#include "app/dashboard/theme_actions.h"

#include "app/dashboard/menu_bar.h"

namespace vorlyn::app {

ThemeActions::ThemeActions(DashboardSurface surface, platform::Preferences& preferences)
    : surface_(std::move(surface)), preferences_(preferences) {}

void ThemeActions::ApplyThemeMode(ui::ThemeMode mode) {
    // The mode is set first because the later steps, such as the menu bar update, read it back
    // through CurrentMode.
    ui::SetMode(mode);
    ui::PersistMode(preferences_, mode);
    surface_.ApplyTheme();
    if (menuBar_ != nullptr) menuBar_->ShowThemeMode(ui::CurrentMode());
    surface_.Redraw();
}

void ThemeActions::ToggleTheme() { ApplyThemeMode(ui::IsDark() ? ui::ThemeMode::Light : ui::ThemeMode::Dark); }

void ThemeActions::OnThemeCombo() {
    auto menu = std::make_unique<platform::ui::Menu>();
    for (const auto& [title, mode] : {std::pair{"System", ui::ThemeMode::System}, std::pair{"Light", ui::ThemeMode::Light},
                                      std::pair{"Dark", ui::ThemeMode::Dark}}) {
        platform::ui::MenuItem& item =
            menu->AddItem(title, [this](platform::ui::MenuItem& chosen) { OnThemeMenu(chosen.Tag()); });
        // The mode travels as the item's tag, and OnThemeMenu casts it back, so tags must be
        // ThemeMode values.
        item.SetTag(static_cast<int>(mode));
        item.SetState(mode == ui::CurrentMode() ? platform::ui::MenuItemState::On : platform::ui::MenuItemState::Off);
    }
    // Stored before the pop-up so that the menu outlives this call; the previous dropdown is
    // destroyed here.
    dropdown_ = std::move(menu);
    surface_.PopUpMenuUnder(*dropdown_, surface_.Layout().themeDropdown);
}

void ThemeActions::OnThemeMenu(int tag) { ApplyThemeMode(static_cast<ui::ThemeMode>(tag)); }

}  // namespace vorlyn::app
