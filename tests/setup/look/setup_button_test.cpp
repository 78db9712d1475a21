// The setup button's looks in every state, drawn offscreen, and its clicks.
#include "setup/look/setup_button.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ui/draw/offscreen_surface.h"
#include "platform/ui/window.h"
#include "setup/look/setup_colours.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::setup {
namespace {

using platform::ui::Color;

// Draws setup buttons into offscreen surfaces and reads single pixels back, then sends mouse
// events to a real button in a window. Colours are compared channel by channel within a tolerance,
// since smoothed edges and rounding shift them slightly. The drawing tests call DrawSetupButton
// with a SetupButtonLook and need no widget; the click test goes through SetupButton, whose Look()
// shows the pressed state. The expected colours and sample points are tied to the sizes used here.
bool Near(Color a, Color b, int tolerance) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

std::string Describe(Color c) {
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

class SetupButtonTest : public testing::Test {
protected:
    static void SetUpTestSuite() { platform::ui::test::StartOffscreenUi(); }
};

TEST_F(SetupButtonTest, FillBorderAndTitleFollowTheState) {
    constexpr Color kWhite{255, 255, 255};
    constexpr Color kRail{14, 28, 44};
    constexpr Color kLightBorder{217, 224, 213};
    constexpr Color kGrey{120, 130, 118};
    struct Case {
        const char* name;
        SetupButtonLook look;
        Color fill;
        Color border;
        Color title;
    };
    // onRail wins over primary, and disabling a rail button greys its title only. Pressing moves
    // the fill a tenth of the way to white on the rail, so red goes 14 + 24.1 = 38, and a tenth
    // towards black elsewhere, so white becomes 229.5, rounded to 230.
    const Case cases[] = {
        {"plain", {}, kWhite, kLightBorder, kSetupNavy},
        {"primary", {.primary = true}, kSetupLeaf, kSetupLeaf, kSetupNavy},
        {"disabled primary is light, not leaf", {.primary = true, .enabled = false}, {233, 237, 230}, kLightBorder,
         kGrey},
        {"on the rail", {.onRail = true}, kRail, kSetupGold, kSetupGold},
        {"both flags draw as rail", {.primary = true, .onRail = true}, kRail, kSetupGold, kSetupGold},
        {"disabled on the rail", {.onRail = true, .enabled = false}, kRail, kSetupGold, kGrey},
        {"pressed rail is lighter", {.onRail = true, .pressed = true}, {38, 51, 65}, kSetupGold, kSetupGold},
        {"pressed plain is darker", {.pressed = true}, {230, 230, 230}, kLightBorder, kSetupNavy},
        {"pressed primary is darker", {.primary = true, .pressed = true}, {142, 190, 95}, kSetupLeaf, kSetupNavy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ui::OffscreenSurface surface(160, 36);
        DrawSetupButton(surface.Context(), {0, 0, 160, 36}, "Continue", SetupButtonDefaultFont(), c.look);
        // Six pixels in at half height lies inside the border and left of the centred title, so
        // this reads the bare fill.
        EXPECT_TRUE(Near(surface.PixelAt(6, 18), c.fill, 1)) << Describe(surface.PixelAt(6, 18));
        // The 1-point border lies on the shape's edge, half on the transparent margin.
        EXPECT_TRUE(Near(surface.PixelAt(80, 0), c.border, 3)) << Describe(surface.PixelAt(80, 0));
        // Counts pixels close to the title colour in the middle 80 by 20 area. Smoothed glyph
        // edges blend with the fill and drop out, so the test asks for a modest number, not an
        // exact one.
        int titlePixels = 0;
        for (int y = 8; y < 28; ++y) {
            for (int x = 40; x < 120; ++x) titlePixels += Near(surface.PixelAt(x, y), c.title, 12) ? 1 : 0;
        }
        EXPECT_GT(titlePixels, 20);
    }
}

TEST_F(SetupButtonTest, TitleIsCentred) {
    platform::ui::OffscreenSurface surface(200, 40);
    DrawSetupButton(surface.Context(), {0, 0, 200, 40}, "Install", SetupButtonDefaultFont(), {.primary = true});
    // Starts as an inverted box, so a title that was not drawn leaves right below left and fails
    // the ASSERT_GE.
    int left = 200, right = -1, top = 40, bottom = -1;
    // Leaves out a 2-pixel rim, where the border would otherwise be taken for part of the title.
    for (int y = 2; y < 38; ++y) {
        for (int x = 2; x < 198; ++x) {
            if (!Near(surface.PixelAt(x, y), kSetupLeaf, 40)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_GE(right, left);
    EXPECT_NEAR((left + right) / 2.0, 100, 2);
    EXPECT_NEAR((top + bottom) / 2.0, 20, 3);
}

TEST_F(SetupButtonTest, ClickRunsTheActionOnlyWhenReleasedInsideAnEnabledButton) {
    platform::ui::Window window({0, 0, 300, 100}, platform::ui::kWindowTitled);
    platform::ui::View content;
    window.SetContentView(content);
    SetupButton button({20, 20, 160, 36}, "Continue");
    content.AddSubview(button);
    int clicks = 0;
    button.SetAction([&clicks] { ++clicks; });
    window.OrderFront();

    QTest::mousePress(button.native(), Qt::LeftButton, {}, QPoint(80, 18));
    EXPECT_TRUE(button.Look().pressed);
    // x 250 is beyond the button's width of 160, so the release that follows happens outside: it
    // ends the pressed state but must not run the action.
    QTest::mouseMove(button.native(), QPoint(250, 18));
    QTest::mouseRelease(button.native(), Qt::LeftButton, {}, QPoint(250, 18));
    EXPECT_FALSE(button.Look().pressed);
    EXPECT_EQ(clicks, 0);

    QTest::mouseClick(button.native(), Qt::LeftButton, {}, QPoint(80, 18));
    EXPECT_EQ(clicks, 1);

    button.SetEnabled(false);
    QTest::mouseClick(button.native(), Qt::LeftButton, {}, QPoint(80, 18));
    // The disabled state has to stop a click made from code as well as one from the mouse, so the
    // count stays at 1.
    button.PerformClick();
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace vorlyn::setup
