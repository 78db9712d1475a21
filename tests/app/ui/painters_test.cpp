// The dashboard's painters, checked by pixel probes of offscreen renders at the places their geometry gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "app/ui/connect_card.h"
#include "app/ui/connect_card_layout.h"
#include "app/ui/form_buttons.h"
#include "app/ui/list_rows.h"
#include "app/ui/small_controls.h"
#include "app/ui/strip_buttons.h"
#include "app/ui/text.h"
#include "tests/app/ui/kit_surface.h"

namespace vorlyn::ui {
namespace {

using platform::ui::Color;

// Compares an opaque pixel with a palette colour, allowing each channel to be off by the
// tolerance. Translucent pixels, such as a halo or the dim behind a card, fail on alpha even when
// their colour would match.
bool PixelNear(const Color& pixel, PackedColor want, int tolerance = 6) {
    const Color w = Col(want);
    return pixel.alpha > 0.95 && std::abs(pixel.red - w.red) <= tolerance &&
           std::abs(pixel.green - w.green) <= tolerance && std::abs(pixel.blue - w.blue) <= tolerance;
}

::testing::AssertionResult PixelIs(const test::KitSurface& kit, int x, int y, PackedColor want) {
    // Returning an AssertionResult lets a failing EXPECT_TRUE print the position and the measured
    // colour, not just "false". The int casts make the channels print as numbers.
    const Color p = kit.surface.PixelAt(x, y);
    if (PixelNear(p, want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is rgba(" << int(p.red) << ", "
                                         << int(p.green) << ", " << int(p.blue) << ", " << p.alpha << ")";
}

// Two renders of the same size are pixel-identical.
bool SameRender(int width, int height, const std::function<void()>& a, const std::function<void()>& b) {
    // Building a KitSurface makes it the current pass, so a() must run before the second one
    // exists and b() after. Both stay alive until the pixels have been compared.
    test::KitSurface first(width, height);
    a();
    test::KitSurface second(width, height);
    b();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!(first.surface.PixelAt(x, y) == second.surface.PixelAt(x, y))) return false;
        }
    }
    return true;
}

// The theme mode outlives a test, so it is set again before each one; the literal colours expected
// below belong to the dark palette.
class PaintersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureGuiApplication(); }
    void SetUp() override { SetMode(ThemeMode::Dark); }
};

// Counts badge-red pixels in a 16 × 16 window, 256 in all. A full circle of diameter 16 covers
// about 201, so the threshold of 80 leaves room for the digits and for blended edge pixels.
TEST_F(PaintersTest, SessionPillShowsACountBadgeFromOne) {
    struct Case {
        int badge;
        bool red;
    };
    const Rect pill{20, 20, 96, 46};
    // Both -1 and 0 mean no badge, 1 is the first count shown, and 12 checks that two digits still
    // leave enough red.
    for (const Case c : {Case{-1, false}, Case{0, false}, Case{1, true}, Case{12, true}}) {
        test::KitSurface kit(120, 60);
        DrawSessionPillButton(pill, "Chat", false, false, true, c.badge);
        int red = 0;
        for (int y = 15; y < 31; ++y) {
            for (int x = 84; x < 100; ++x) red += PixelNear(kit.surface.PixelAt(x, y), 0x3A45FF) ? 1 : 0;
        }
        // The 16-point circle centred on the pill's top-right corner, less its digits.
        EXPECT_EQ(red > 80, c.red) << c.badge << ": " << red << " red pixels";
    }
    test::KitSurface nothing(120, 60);
    // Left equals right here, so the rect has no width: nothing may be painted, not even the badge
    // for a count of 3.
    DrawSessionPillButton({20, 20, 20, 46}, "Chat", true, true, true, 3);
    EXPECT_EQ(test::FindInk(nothing.surface).count, 0);
}

TEST_F(PaintersTest, StateRulesOfTheSmallControls) {
    const Rect r{10, 10, 96, 36};
    // A disabled pill ignores the pointer; copied wins over hot; disabled wins over on.
    EXPECT_TRUE(SameRender(
        110, 50, [&] { DrawSessionPillButton(r, "Files", true, false, false, 0); },
        [&] { DrawSessionPillButton(r, "Files", false, false, false, 0); }));
    // The first flag is hot and the second is copied; with copied set, the pointer makes no
    // difference.
    EXPECT_TRUE(SameRender(
        110, 50, [&] { DrawCopyIconButton({10, 10, 32, 32}, true, true); },
        [&] { DrawCopyIconButton({10, 10, 32, 32}, false, true); }));
    // The last flag disables a toggle when true, the reverse of the pill's flag above, which is
    // true when the pill is usable.
    EXPECT_TRUE(SameRender(
        110, 50, [&] { DrawToggleButton(r, "Mic", true, false, true); },
        [&] { DrawToggleButton(r, "Mic", false, false, true); }));
    // Counterpart of the check above: the same on and off pair must differ once the toggle is
    // enabled. Otherwise a painter that ignored "on" altogether would pass.
    EXPECT_FALSE(SameRender(
        110, 50, [&] { DrawToggleButton(r, "Mic", true, false, false); },
        [&] { DrawToggleButton(r, "Mic", false, false, false); }));
}

TEST_F(PaintersTest, StyledButtonsByStyleAndState) {
    const Rect r{10, 10, 110, 40};
    struct Case {
        ButtonStyle style;
        bool hot;
        bool enabled;
        bool framed;
        PackedColor fill;
    };
    // Hot darkens the danger fill, while a disabled button takes the inset colour whatever its
    // style. The 0 in the resting plain row is never compared, because that row is not framed.
    const Case cases[] = {
        {ButtonStyle::Primary, false, true, true, P()[kAccent]},
        {ButtonStyle::Primary, true, true, true, 0x5FBD8E},
        {ButtonStyle::Danger, true, true, true, Darkened(P()[kDanger])},
        {ButtonStyle::Danger, false, false, true, P()[kInset]},
        {ButtonStyle::Plain, false, true, false, 0},
        {ButtonStyle::Plain, true, true, true, P()[kHover]},
    };
    for (const Case& c : cases) {
        test::KitSurface kit(120, 50);
        DrawStyledButton(r, "OK", c.style, c.hot, false, c.enabled);
        if (c.framed) {
            // The probe sits 10 points in from the left edge at mid-height, away from the border
            // and the rounded corners, and has to stay clear of the centred label.
            EXPECT_TRUE(PixelIs(kit, 20, 25, c.fill)) << static_cast<int>(c.style) << " hot " << c.hot;
        } else {
            EXPECT_EQ(kit.surface.PixelAt(20, 25).alpha, 0) << "a resting plain button draws no frame";
        }
    }
}

// The bubble keeps at least 4 points from its anchor: an anchor starting at 90 gets ink from 64 to
// at most 86, one ending at 60 gets ink from 64 on. Above the first anchor the same bubble would
// span roughly 14 to 36, so the flip comes before the surface's top edge is reached.
TEST_F(PaintersTest, TooltipFlipsBelowAnAnchorNearTheTop) {
    test::KitSurface high(200, 120);
    DrawTooltipBubble({80, 40, 120, 60}, "Copy");
    const test::InkBounds below = test::FindInk(high.surface);
    EXPECT_GE(below.top, 64);
    test::KitSurface low(200, 120);
    DrawTooltipBubble({80, 90, 120, 110}, "Copy");
    const test::InkBounds above = test::FindInk(low.surface);
    EXPECT_EQ(above.top, 64);
    EXPECT_LE(above.bottom, 86);
    test::KitSurface empty(200, 120);
    DrawTooltipBubble({80, 90, 120, 110}, "");
    EXPECT_EQ(test::FindInk(empty.surface).count, 0);
}

// One state of the card and the dot colours it must give, from step 1 at index 0 to step 4 at
// index 3.
struct StepProbe {
    int phase;
    int failedStep;
    PackedColor dots[4];
};

// In phases 1 to 4 the dots up to the current step are green. In phase 6 the steps before
// failedStep stay green, that step turns red and the later ones are idle. A failedStep outside 1
// to 4, here 0 or 6, leaves all four idle, though the border is still red.
TEST_F(PaintersTest, ConnectCardStepsFollowThePhase) {
    const DashboardLayout layout = ComputeDashboardForTitleWidth(1080, 720, 0, false, 30);
    // Taken from the same layout that is handed to the painter, so the probes below move with the
    // card.
    const Rect k = ConnectCardRect(layout);
    const PackedColor ok = P()[kSuccess], idle = P()[kIdle], bad = P()[kDanger];
    const StepProbe probes[] = {
        {1, 0, {ok, idle, idle, idle}},
        {4, 0, {ok, ok, ok, ok}},
        {6, 2, {ok, bad, idle, idle}},
        {6, 0, {idle, idle, idle, idle}},
        {6, 6, {idle, idle, idle, idle}},
    };
    for (const StepProbe& probe : probes) {
        test::KitSurface kit(1080, 720);
        DrawConnectCard(layout, probe.phase, "123 456 789", "Timed out", false, probe.failedStep);
        for (int i = 0; i < 4; ++i) {
            // Rows are 26 points high and start 90 below the card's top, with the dot at mid-row:
            // step 1 is probed at 90 + 13 = 103, step 2 at 90 + 26 + 13 = 129.
            EXPECT_TRUE(PixelIs(kit, int(k.left + 24), int(k.top + 90 + 26 * i + 13), probe.dots[i]))
                << "phase " << probe.phase << " failed " << probe.failedStep << " step " << i;
        }
        // The card's border: red after a failure.
        EXPECT_TRUE(PixelIs(kit, int((k.left + k.right) / 2), int(k.top), probe.phase == 6 ? bad : 0x396F4D))
            << probe.phase;
    }
    // Only the current step glows: ink just outside the dot of step 1 in phase 1, none beside pending step 2.
    test::KitSurface glowing(1080, 720);
    DrawConnectCard(layout, 1, "x", "", false, 0);
    const int x = int(k.left + 24 + 4.5);
    // Same column, rows of step 1 and step 2, so only the halo can make the first greener.
    EXPECT_GT(glowing.surface.PixelAt(x, int(k.top + 103)).green, glowing.surface.PixelAt(x, int(k.top + 129)).green);

    // Phase 0 means no card at all, even when a code and a message are passed.
    test::KitSurface none(1080, 720);
    DrawConnectCard(layout, 0, "x", "y", false, 0);
    EXPECT_EQ(test::FindInk(none.surface).count, 0);
}

TEST_F(PaintersTest, LobbyDimsThePaneAndFramesItsCard) {
    const DashboardLayout layout = ComputeDashboardForTitleWidth(1080, 720, 0, false, 30);
    const LobbyLayout lobby = ComputeLobbyLayout(layout);
    test::KitSurface kit(1080, 720);
    DrawLobby(layout, true, "123456789", true, false, 3);
    // The surface starts out transparent, so the alpha read here is that of the black dim itself,
    // 0.55. The PixelIs probes below need alpha above 0.95, so they also show that the card's
    // parts are painted opaque over it.
    const Color dim = kit.surface.PixelAt(260, 700);
    EXPECT_NEAR(dim.alpha, 0.55, 0.02);
    EXPECT_EQ(dim.red, 0);
    EXPECT_TRUE(PixelIs(kit, int(lobby.preview.left + 4), int(lobby.preview.bottom - 4), 0x000000));
    EXPECT_TRUE(PixelIs(kit, int(lobby.commitButton.left + 4), int(lobby.commitButton.top + 4), 0x396F4D));
    EXPECT_TRUE(PixelIs(kit, int(lobby.micButton.left + 16), int(lobby.micButton.top + 17), P()[kOnAccent]));
}

// A row's card is inset by 1 point at the sides and 3 at the top, which puts its border at y = 3
// and the dot at (1 + 17, 3 + 18) = (18, 21) in both kinds of row. The history row takes the dot's
// colour from its caller; the device row picks it from the online flag.
TEST_F(PaintersTest, RowsShowSelectionAndStatus) {
    const Rect row{0, 0, 600, 54};
    test::KitSurface history(600, 54);
    DrawHistoryRow(row, true, "Today", "123456789", "Office", "Connected", 0x00FF00, 125);
    EXPECT_TRUE(PixelIs(history, 300, 3, 0x396F4D));        // the selected card's border
    EXPECT_TRUE(PixelIs(history, 300, 10, P()[kHover]));    // and fill
    EXPECT_TRUE(PixelIs(history, 1 + 17, 3 + 18, 0x00FF00));  // the outcome's dot

    test::KitSurface device(600, 54);
    DrawDeviceRow(row, false, "", "123456789", "Linux", "", true);
    EXPECT_TRUE(PixelIs(device, 300, 3, P()[kDivider]));
    EXPECT_TRUE(PixelIs(device, 18, 21, P()[kAccent]));
    test::KitSurface offline(600, 54);
    DrawDeviceRow(row, false, "Box", "123456789", "", "", false);
    EXPECT_TRUE(PixelIs(offline, 18, 21, P()[kTextMuted]));
}

// One bad sequence empties the whole string; the valid part is not kept. The rejected inputs are a
// two-byte lead with nothing after it, a byte that UTF-8 never uses, and a three-byte lead
// followed by 0x28, which is no continuation byte.
TEST(TextTest, OnlyValidUtf8IsShown) {
    EXPECT_EQ(ValidUtf8OrEmpty("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(ValidUtf8OrEmpty("\xF0\x9F\x8D\x8B"), "\xF0\x9F\x8D\x8B");
    EXPECT_EQ(ValidUtf8OrEmpty("ab\xC3"), "");
    EXPECT_EQ(ValidUtf8OrEmpty("\xFF"), "");
    EXPECT_EQ(ValidUtf8OrEmpty("a\xE2\x28\xA1"), "");
}

}  // namespace
}  // namespace vorlyn::ui
