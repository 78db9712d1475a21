/*
 * Renders symbols into small offscreen surfaces and reads the pixels back. Each drawing goes
 * through DrawSymbol, after which FindInk gives the extent and count of the inked pixels, or
 * single pixels are compared with the tint. The GUI application is set up once for the suite,
 * before any surface exists. Requests that cannot be drawn must return false and leave the surface
 * blank.
 */
#include "platform/ui/draw/symbols.h"

#include <gtest/gtest.h>

#include "platform/ui/draw/offscreen_surface.h"
#include "tests/platform/ui/draw/gui_app.h"

namespace vorlyn::platform::ui {
namespace {

constexpr Color kTint{30, 60, 200, 1.0};

class SymbolsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureGuiApplication(); }
};

// Every symbol the product's views name draws a glyph, centred in its rect.
TEST_F(SymbolsTest, TheViewsSymbolsDrawCentred) {
    for (const char* name :
         {"rectangle.grid.2x2", "clock.arrow.circlepath", "bolt.fill", "slider.horizontal.3", "person.2", "display",
          "hand.raised.fill", "phone", "hand.point.up.left.fill", "folder.fill", "mic.fill", "video.fill",
          "person.crop.circle", "person.crop.circle.fill", "arrow.down.circle.fill", "checkmark", "doc.on.doc",
          "arrow.clockwise", "xmark", "mic", "mic.slash", "video", "rectangle.on.rectangle", "bubble.left",
          "person.badge.plus", "speaker.wave.2", "phone.down.fill", "person", "delete.left", "chevron.down",
          "checkmark.circle.fill"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(HasSymbol(name));
        OffscreenSurface surface(60, 60);
        ASSERT_TRUE(DrawSymbol(surface.Context(), name, RectF{10, 10, 40, 40}, kTint, 18));
        const test::InkBounds ink = test::FindInk(surface);
        ASSERT_GT(ink.count, 0);
        // The rect runs from 10 to 50 on both axes, so its centre is 30. The 1.5 pixel tolerance
        // absorbs rounding and soft glyph edges.
        EXPECT_NEAR((ink.left + ink.right) / 2.0, 30, 1.5);
        EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 30, 1.5);
        EXPECT_LE(ink.right - ink.left, 28);  // drawn at its own size, not stretched to the rect
    }
}

TEST_F(SymbolsTest, DrawsInTheColour) {
    OffscreenSurface surface(60, 60);
    DrawSymbol(surface.Context(), "bolt.fill", RectF{0, 0, 60, 60}, kTint, 40);
    bool solid = false;
    for (int y = 0; y < 60 && !solid; ++y) {
        // Exact equality needs a fully covered pixel, because antialiased edges blend with the
        // background. The large size of 40 gives the bolt such an interior.
        for (int x = 0; x < 60 && !solid; ++x) solid = surface.PixelAt(x, y) == kTint;
    }
    EXPECT_TRUE(solid);
}

TEST_F(SymbolsTest, UnknownNameOrEmptyRectDrawsNothing) {
    OffscreenSurface surface(40, 40);
    EXPECT_FALSE(HasSymbol("no.such.symbol"));
    EXPECT_FALSE(DrawSymbol(surface.Context(), "no.such.symbol", RectF{0, 0, 40, 40}, kTint, 18));
    EXPECT_FALSE(DrawSymbol(surface.Context(), "", RectF{0, 0, 40, 40}, kTint, 18));
    EXPECT_FALSE(DrawSymbol(surface.Context(), "checkmark", RectF{0, 0, 0, 40}, kTint, 18));
    // All the refused draws share this surface, so one count covers them together.
    EXPECT_EQ(test::FindInk(surface).count, 0);
}

}  // namespace
}  // namespace vorlyn::platform::ui
