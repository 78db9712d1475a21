#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/ui/draw/draw_types.h"

namespace vorlyn::platform {
class Preferences;
}

namespace vorlyn::ui {

// The look of every self-painted view: theme mode, the two palettes and the packed colour form.
// Everything here runs on the main thread.

// A colour packed as 0x00BBGGRR: red in the low byte, then green, then blue; the top byte is ignored.
using PackedColor = std::uint32_t;

// Persisted as its integer value.
enum class ThemeMode : std::int32_t { Light = 0, Dark = 1, System = 2 };

// The dashboard pane the application last selected.
enum class Pane : std::int32_t {
    Remote = 0,
    History = 1,
    Activity = 2,
    Settings = 3,
    Meetings = 4,
    Devices = 5,
    Permissions = 6,
    Calls = 7,
    Company = 8,
};

// Palette slots: every painter picks its colour by role.
enum Slot : std::size_t {
    kBg,
    kSurface,
    kInset,
    kText,
    kTextDim,
    kTextMuted,
    kDivider,
    kBorder,
    kHover,
    kAccent,
    kOnAccent,
    kAccentSoft,
    kAccentLine,
    kSuccess,
    kWarning,
    kIdle,
    kDanger,
    kBrandLemon,
    kBrandLeaf,
    kBrandForest,
    kBrandCream,
    kSlotCount,
};

using Palette = std::array<PackedColor, kSlotCount>;

inline constexpr Palette kDark{
    0x201208, 0x2C1C0E, 0x201208, 0xE1F8FF, 0xDED7D0, 0xB4A496, 0x412D19, 0x396F4D, 0x3A2514, 0x6AD39E, 0x201208,
    0x2A3A1B, 0x396F4D, 0x6AD39E, 0x30C4F4, 0x74695F, 0x4B55DC, 0x30C4F4, 0x396F4D, 0x2A3A1B, 0xE1F8FF,
};

inline constexpr Palette kLight{
    0xF4F8F6, 0xFFFFFF, 0xECF2EE, 0x201208, 0x564539, 0xA0968C, 0xDFE6E1, 0x396F4D, 0xE2EEE4, 0x6AD39E, 0x201208,
    0x2A3A1B, 0x396F4D, 0x6AD39E, 0x30C4F4, 0xAFA8A0, 0x3C46D2, 0x30C4F4, 0x396F4D, 0x2A3A1B, 0xE1F8FF,
};

// Theme state: dark with mode System until SetMode runs, so a process that draws first draws dark.
extern bool g_dark;
extern ThemeMode g_mode;
extern Pane g_pane;

// The palette in effect: kDark when g_dark, else kLight.
const Palette& P();
bool IsDark();
ThemeMode CurrentMode();

// How the user interface layer tells the system's appearance: true for dark, false for light,
// nullopt when the application has no appearance (yet).
using SystemAppearanceProbe = std::optional<bool> (*)();
void SetSystemAppearanceProbe(SystemAppearanceProbe probe);

// The system appearance is dark, or unknown (no probe, or the probe knows none).
bool SystemPrefersDark();

// g_mode = mode; dark for Dark, SystemPrefersDark() for System, light for Light and any other value.
void SetMode(ThemeMode mode);

// The mode stored under "UiTheme": absent → Dark; 0 → Light, 1 → Dark, any other integer → System.
ThemeMode LoadPersistedMode();
ThemeMode LoadPersistedMode(const platform::Preferences& preferences);
void PersistMode(ThemeMode mode);
void PersistMode(platform::Preferences& preferences, ThemeMode mode);

Pane CurrentPane();
void SetPane(Pane pane);

// The opaque sRGB colour of a packed value.
platform::ui::Color Col(PackedColor color);

}  // namespace vorlyn::ui
