/*
 * Renders a small offscreen window after ApplyWindowChrome and compares a pixel with the current
 * palette's background.
 */
#include <QColor>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/ui/theme.h"
#include "app/ui/window_chrome.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::ui {
namespace {

// Unpacks red from the low byte, as the palettes store it.
QColor Packed(std::uint32_t packed) { return QColor(packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF); }

TEST(WindowChromeTest, WindowTakesThePaletteBackgroundOfTheThemeInEffect) {
    platform::ui::test::StartOffscreenUi();
    for (const ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        SetMode(mode);
        platform::ui::Window window({0, 0, 40, 30}, platform::ui::kWindowTitled);
        ApplyWindowChrome(&window);

        const QImage image = window.native()->grab().toImage();

        // The centre of the 40 x 30 window, away from its edges.
        EXPECT_EQ(image.pixelColor(20, 15), Packed(P()[kBg])) << static_cast<int>(mode);
    }
    // If both backgrounds were equal, the loop could not tell a wrong theme from the right one.
    EXPECT_NE(kLight[kBg], kDark[kBg]);
}

TEST(WindowChromeTest, NullWindowIsLeftAlone) { ApplyWindowChrome(nullptr); }

}  // namespace
}  // namespace vorlyn::ui
