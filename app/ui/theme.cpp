/*
 * Keeps the theme state in globals and answers the painters from it. SetMode resolves a mode to
 * the dark flag, and P and IsDark read only that flag. The system's appearance is asked for while
 * SetMode runs, so a later change of it shows only after another SetMode. Loading and persisting
 * touch only the preferences: a loaded mode takes effect once it is passed to SetMode.
 */
#include "app/ui/theme.h"

#include "platform/preferences.h"

namespace vorlyn::ui {
namespace {
constexpr char kThemeKey[] = "UiTheme";
SystemAppearanceProbe g_appearanceProbe = nullptr;
}  // namespace

bool g_dark = true;
ThemeMode g_mode = ThemeMode::System;
Pane g_pane = Pane::Remote;

const Palette& P() { return g_dark ? kDark : kLight; }

bool IsDark() { return g_dark; }

ThemeMode CurrentMode() { return g_mode; }

void SetSystemAppearanceProbe(SystemAppearanceProbe probe) { g_appearanceProbe = probe; }

bool SystemPrefersDark() {
    if (g_appearanceProbe == nullptr) return true;
    return g_appearanceProbe().value_or(true);
}

void SetMode(ThemeMode mode) {
    g_mode = mode;
    switch (mode) {
        case ThemeMode::Dark: g_dark = true; return;
        case ThemeMode::System: g_dark = SystemPrefersDark(); return;
        case ThemeMode::Light: break;
    }
    g_dark = false;
}

ThemeMode LoadPersistedMode() { return LoadPersistedMode(platform::Preferences::Standard()); }

ThemeMode LoadPersistedMode(const platform::Preferences& preferences) {
    const std::optional<std::int64_t> stored = preferences.GetInt(kThemeKey);
    // Nothing stored means Dark, unlike the System that g_mode starts with.
    if (!stored) return ThemeMode::Dark;
    if (*stored == 0) return ThemeMode::Light;
    if (*stored == 1) return ThemeMode::Dark;
    return ThemeMode::System;
}

void PersistMode(ThemeMode mode) { PersistMode(platform::Preferences::Standard(), mode); }

void PersistMode(platform::Preferences& preferences, ThemeMode mode) {
    preferences.SetInt(kThemeKey, static_cast<std::int64_t>(mode));
}

Pane CurrentPane() { return g_pane; }

void SetPane(Pane pane) { g_pane = pane; }

// For example 0x201208 gives red 0x08, green 0x12 and blue 0x20.
platform::ui::Color Col(PackedColor color) {
    return platform::ui::Color{static_cast<std::uint8_t>(color & 0xFF), static_cast<std::uint8_t>((color >> 8) & 0xFF),
                               static_cast<std::uint8_t>((color >> 16) & 0xFF), 1.0};
}

}  // namespace vorlyn::ui
