/*
 * Pins the two palettes, the mode that picks one of them, the saved form of that mode and the
 * remembered pane. Mode, pane and the system appearance probe are state shared by the whole
 * process, so what one test sets is still there in the next. The first test therefore reads the
 * defaults before others change them, and the tests of saved modes work on a temporary directory.
 */
#include "app/ui/theme.h"

#include <gtest/gtest.h>

#include "platform/preferences.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::ui {
namespace {

// Passes only while nothing in the process has called SetMode or SetPane, so it has to run ahead
// of the tests that do.
TEST(Theme, DrawsDarkWithModeSystemBeforeAnySetMode) {
    EXPECT_TRUE(IsDark());
    EXPECT_EQ(CurrentMode(), ThemeMode::System);
    EXPECT_EQ(&P(), &kDark);
    EXPECT_EQ(CurrentPane(), Pane::Remote);
}

TEST(Theme, PalettesHoldTheirSlots) {
    struct Slot {
        std::size_t slot;
        PackedColor dark;
        PackedColor light;
    };
    // Colours are packed with blue in the high byte and red in the low one: 0x201208 is red 0x08,
    // green 0x12, blue 0x20.
    for (const Slot& s : {Slot{kBg, 0x201208, 0xF4F8F6}, Slot{kSurface, 0x2C1C0E, 0xFFFFFF},
                          Slot{kInset, 0x201208, 0xECF2EE}, Slot{kText, 0xE1F8FF, 0x201208},
                          Slot{kTextDim, 0xDED7D0, 0x564539}, Slot{kTextMuted, 0xB4A496, 0xA0968C},
                          Slot{kDivider, 0x412D19, 0xDFE6E1}, Slot{kHover, 0x3A2514, 0xE2EEE4},
                          Slot{kIdle, 0x74695F, 0xAFA8A0}, Slot{kDanger, 0x4B55DC, 0x3C46D2}}) {
        EXPECT_EQ(kDark[s.slot], s.dark) << s.slot;
        EXPECT_EQ(kLight[s.slot], s.light) << s.slot;
    }
    // Borders, accents, status colours and the brand constants do not change with the theme.
    for (std::size_t slot : {kBorder, kAccent, kOnAccent, kAccentSoft, kAccentLine, kSuccess, kWarning, kBrandLemon,
                             kBrandLeaf, kBrandForest, kBrandCream}) {
        EXPECT_EQ(kDark[slot], kLight[slot]) << slot;
    }
    EXPECT_EQ(kDark[kBorder], 0x396F4Du);
    EXPECT_EQ(kDark[kAccent], 0x6AD39Eu);
    EXPECT_EQ(kDark[kAccentLine], kDark[kBorder]);
    EXPECT_EQ(kDark[kSuccess], kDark[kAccent]);
    EXPECT_EQ(kDark[kWarning], 0x30C4F4u);
    EXPECT_EQ(kDark[kBrandCream], 0xE1F8FFu);
}

std::optional<bool> LightSystem() { return false; }
std::optional<bool> DarkSystem() { return true; }
std::optional<bool> NoAppearance() { return std::nullopt; }

TEST(Theme, SetModePicksThePalette) {
    struct Case {
        ThemeMode mode;
        SystemAppearanceProbe probe;
        bool dark;
    };
    // An explicit mode overrides the probe, and System without a probe or an answer falls back to
    // dark. The out-of-range mode 7 draws light even though the probe says dark, and CurrentMode
    // still returns it unchanged.
    for (const Case& c : {Case{ThemeMode::Light, DarkSystem, false}, Case{ThemeMode::Dark, LightSystem, true},
                          Case{ThemeMode::System, LightSystem, false}, Case{ThemeMode::System, DarkSystem, true},
                          Case{ThemeMode::System, NoAppearance, true}, Case{ThemeMode::System, nullptr, true},
                          Case{static_cast<ThemeMode>(7), DarkSystem, false}}) {
        // Installed ahead of SetMode, so the mode is resolved against this case's probe.
        SetSystemAppearanceProbe(c.probe);
        SetMode(c.mode);
        EXPECT_EQ(IsDark(), c.dark) << static_cast<int>(c.mode);
        EXPECT_EQ(CurrentMode(), c.mode);
        EXPECT_EQ(&P(), c.dark ? &kDark : &kLight);
    }
    // The probe is global; clearing it keeps the last case from deciding System mode in later
    // tests.
    SetSystemAppearanceProbe(nullptr);
}

TEST(Theme, PersistedModeReadsAbsentAsDarkAndUnknownAsSystem) {
    const test::TempDir dir;
    platform::Preferences preferences(dir.path() / "preferences");
    EXPECT_EQ(LoadPersistedMode(preferences), ThemeMode::Dark);
    struct Case {
        std::int64_t stored;
        ThemeMode mode;
    };
    for (const Case& c : {Case{0, ThemeMode::Light}, Case{1, ThemeMode::Dark}, Case{2, ThemeMode::System},
                          Case{7, ThemeMode::System}, Case{-1, ThemeMode::System}}) {
        ASSERT_TRUE(preferences.SetInt("UiTheme", c.stored));
        EXPECT_EQ(LoadPersistedMode(preferences), c.mode) << c.stored;
    }
    ASSERT_TRUE(preferences.SetString("UiTheme", "light"));
    EXPECT_EQ(LoadPersistedMode(preferences), ThemeMode::Dark);  // not an integer: as if absent

    PersistMode(preferences, ThemeMode::Light);
    EXPECT_EQ(preferences.GetInt("UiTheme"), 0);
    EXPECT_EQ(LoadPersistedMode(preferences), ThemeMode::Light);
}

TEST(Theme, PersistsInTheUsersPreferences) {
    const test::TempDir dir;
    // Points the overloads without a preferences argument at the temporary directory, so the run
    // leaves the real settings alone. Declared after dir, it is undone before the directory goes.
    const test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    EXPECT_EQ(LoadPersistedMode(), ThemeMode::Dark);
    PersistMode(ThemeMode::System);
    EXPECT_EQ(LoadPersistedMode(), ThemeMode::System);
}

TEST(Theme, PaneIsRemembered) {
    SetPane(Pane::Company);
    EXPECT_EQ(CurrentPane(), Pane::Company);
    EXPECT_EQ(g_pane, Pane::Company);
}

TEST(Theme, ColUnpacksRedGreenBlue) {
    // 0x30C4F4 splits into red 0xF4 from the low byte, green 0xC4 and blue 0x30; alpha comes out
    // as 1.0.
    EXPECT_EQ(Col(0x30C4F4), (platform::ui::Color{0xF4, 0xC4, 0x30, 1.0}));
    EXPECT_EQ(Col(0xFF000000), (platform::ui::Color{0, 0, 0, 1.0}));  // the top byte is ignored
    EXPECT_EQ(Col(0x0000FF), (platform::ui::Color{0xFF, 0, 0, 1.0}));
}

}  // namespace
}  // namespace vorlyn::ui
