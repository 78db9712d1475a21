// The navigation column and the panes' fixed frame, checked by pixel probes of offscreen renders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/ui/connect_card.h"
#include "app/ui/connect_card_layout.h"
#include "app/ui/dashboard_chrome.h"
#include "app/ui/menu_column.h"
#include "app/ui/menu_rows.h"
#include "app/ui/strip_buttons.h"
#include "app/ui/tab_strip.h"
#include "app/ui/tab_strip_layout.h"
#include "foundation/settings.h"
#include "tests/app/ui/kit_surface.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::ui {
namespace {

using platform::ui::Color;

// Tests one pixel against a palette colour, allowing each channel to differ by the tolerance,
// limit included. The alpha condition keeps unpainted pixels from matching, which matters for dark
// colours since an empty pixel may have dark channels too.
bool Near(const Color& pixel, PackedColor want, int tolerance = 6) {
    const Color w = Col(want);
    return pixel.alpha > 0.95 && std::abs(pixel.red - w.red) <= tolerance &&
           std::abs(pixel.green - w.green) <= tolerance && std::abs(pixel.blue - w.blue) <= tolerance;
}

// Counts matching pixels over a rectangle. Edges are truncated to whole pixels and the right and
// bottom ones are excluded, so a 20 by 18 rectangle gives 360 probes.
int CountNear(const test::KitSurface& kit, const Rect& r, PackedColor colour, int tolerance = 6) {
    int count = 0;
    for (int y = int(r.top); y < int(r.bottom); ++y) {
        for (int x = int(r.left); x < int(r.right); ++x) {
            count += Near(kit.surface.PixelAt(x, y), colour, tolerance) ? 1 : 0;
        }
    }
    return count;
}

// The GUI application is created once for the suite, before any surface is made. The theme mode is
// shared state, so it is set again before each test; the colours read through P() depend on it.
// The layout has the same 1080 by 720 size as the surfaces, so its coordinates serve directly as
// pixel positions.
class DashboardPaintersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureGuiApplication(); }
    void SetUp() override { SetMode(ThemeMode::Dark); }
    const DashboardLayout layout = ComputeDashboardForTitleWidth(1080, 720, 0, false, 30);
};

// Only a code of exactly six characters is split; five, seven or none come back unchanged.
TEST(GroupAccessCodeTest, SixCharactersAsTwoGroups) {
    EXPECT_EQ(GroupAccessCode("123456"), "123 456");
    EXPECT_EQ(GroupAccessCode("12345"), "12345");
    EXPECT_EQ(GroupAccessCode("1234567"), "1234567");
    EXPECT_EQ(GroupAccessCode(""), "");
}

TEST_F(DashboardPaintersTest, MenuColumnMarksTheSelectedAndHotRows) {
    const auto rows = ComputeMenuRows(layout);
    const Rect history = rows[5].rect;
    const Rect remote = rows[0].rect;
    const Rect calls = rows[1].rect;
    // The surface has to exist before the painter runs: DrawMenuColumn is given no target and
    // paints into the current one.
    test::KitSurface kit(1080, 720);
    DrawMenuColumn(layout, Pane::History, Pane::Calls, 0, true, "123456789", "123456");
    const double middle = (history.top + history.bottom) / 2;
    EXPECT_TRUE(Near(kit.surface.PixelAt(int(history.left + 3), int(middle)), P()[kAccent]));  // the accent bar
    // Points 8 right and 2 below a row's corner hit its fill, clear of the accent bar and the
    // label; for History, whose row starts at (10, 285), that is (18, 287). The three probes tell
    // the selected, hot and plain rows apart.
    EXPECT_TRUE(Near(kit.surface.PixelAt(int(history.left + 8), int(history.top + 2)), P()[kSurface]));
    EXPECT_TRUE(Near(kit.surface.PixelAt(int(calls.left + 8), int(calls.top + 2)), P()[kHover]));
    EXPECT_TRUE(Near(kit.surface.PixelAt(int(remote.left + 8), int(remote.top + 2)), P()[kInset]));
    // The selected History row's badge, 20 wide for a count of 0, in the accent colour.
    const Rect badge{history.right - 28, middle - 9, history.right - 8, middle + 9};
    // The badge covers 20 * 18 = 360 pixels. The threshold of 150 leaves room for the digit and
    // the rounded corners.
    EXPECT_GT(CountNear(kit, badge, P()[kAccent]), 150);
    // Online: the glowing success dot.
    EXPECT_TRUE(Near(kit.surface.PixelAt(21, 700), P()[kSuccess]));
    EXPECT_GT(kit.surface.PixelAt(21 + 4, 700).alpha, 0.1);
}

TEST_F(DashboardPaintersTest, HistoryBadgeWidensForLargeCountsAndOfflineDotIsPlain) {
    const Rect history = ComputeMenuRows(layout)[5].rect;
    const double middle = (history.top + history.bottom) / 2;
    test::KitSurface small(1080, 720);
    DrawMenuColumn(layout, Pane::Remote, Pane::Remote, 7, false, "", "");
    // Creating the second surface redirects the painters to it, so the first must be fully drawn
    // by now. Its pixels can still be read afterwards.
    test::KitSurface large(1080, 720);
    DrawMenuColumn(layout, Pane::Remote, Pane::Remote, 100000, false, "", "");
    // The row ends at 230, so this strip covers x from 186 to 194. A badge 20 wide begins at 202
    // and leaves it untouched; only one widened for more digits reaches it.
    const Rect farLeft{history.right - 44, middle - 2, history.right - 36, middle + 2};
    EXPECT_EQ(CountNear(small, farLeft, 0x396F4D), 0);
    EXPECT_GT(CountNear(large, farLeft, 0x396F4D), 0);
    EXPECT_TRUE(Near(small.surface.PixelAt(21, 700), P()[kIdle]));
    EXPECT_TRUE(Near(small.surface.PixelAt(21 + 4, 700), P()[kInset]));  // no glow
}

TEST_F(DashboardPaintersTest, SettingsPageNeverPaintsUnderTheSubTabs) {
    // The fixture's layout is const and SelectSettingsCategory edits its argument, so this test
    // builds its own, scrolled by 300 to push the page up into the band.
    DashboardLayout scrolled = ComputeDashboardForTitleWidth(1080, 720, 300, false, 30);
    SelectSettingsCategory(scrolled, 2);
    test::KitSurface kit(1080, 720);
    DrawDashboardChrome(scrolled, Pane::Settings, 0, "123456789", false, 0);
    const Rect band{scrolled.content.left, scrolled.content.top, scrolled.content.right, scrolled.content.top + 56};
    const int all = int(band.Width() * band.Height());
    // A tolerance of 0 and a count equal to the full 840 * 56 = 47040 pixels mean that one stray
    // pixel of a card fails the test.
    EXPECT_EQ(CountNear(kit, band, P()[kBg], 0), all);
    // Below the band the scrolled cards show.
    EXPECT_GT(CountNear(kit, {272, 102, 1048, 720}, P()[kSurface]), 1000);
}

TEST_F(DashboardPaintersTest, MeetingsFootnoteTurnsYellowWhenCallFeaturesAreOff) {
    test::TempDir home;
    // The variables are redirected before the first settings call, so the test writes into the
    // temporary folder and not into the user's settings. Being declared after the folder, they are
    // destroyed before it.
    test::ScopedEnv env("HOME", home.path().string());
    test::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
    test::ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
    for (const bool enabled : {false, true}) {
        settings::SetCallFeaturesEnabled(enabled);
        ASSERT_EQ(settings::CallFeaturesEnabled(), enabled);
        // A new surface for each pass, so the yellow text of the first cannot be counted in the
        // second.
        test::KitSurface kit(1080, 720);
        DrawDashboardChrome(layout, Pane::Meetings, 0, "123456789", false, 0);
        // The comparison with !enabled checks both directions: more than 20 yellow pixels with the
        // features off, at most 20 with them on. The wide tolerance of 40 takes in the softened
        // edges of thin text.
        EXPECT_EQ(CountNear(kit, layout.meetingsFootnote, 0x30C4F4, 40) > 20, !enabled) << enabled;
    }
}

TEST_F(DashboardPaintersTest, VersionLineCarriesVersionAndBuild) {
    // The escapes are the UTF-8 bytes of a bullet. The whole line is compared, so a new version or
    // build number has to be entered here as well.
    EXPECT_EQ(VersionLineText(), "Version 2.50.58 (Build 558)  \xE2\x80\xA2  vorlyn-remote.example");
}

// The Remote pane with a dial in progress, as the painters compose it. With VORLYN_DASHBOARD_SCREENSHOT naming a
// PNG path the render is written there (the README's picture:
// VORLYN_DASHBOARD_SCREENSHOT=$PWD/docs/pictures/connect-card.png).
TEST_F(DashboardPaintersTest, RemotePaneWithTheConnectCardInProgress) {
    test::KitSurface kit(1080, 720);
    DrawTabStrip(1080, {}, 0, kNoTabId, 0, false, "");
    DrawLoginButton(layout.loginButton, false, false, "");
    DrawMenuColumn(layout, Pane::Remote, Pane::History, 3, true, "620481950", "381204");
    DrawDashboardChrome(layout, Pane::Remote, 3, "620481950", false, 0);
    // The card is painted last because it lies on top of the pane drawn by the calls above.
    DrawConnectCard(layout, 3, "Office PC (123 456 789)", "Checking the route", false, 0);
    // An empty variable counts as unset. A failed save is reported, but the probes below still
    // run.
    if (const char* path = std::getenv("VORLYN_DASHBOARD_SCREENSHOT"); path != nullptr && *path != '\0') {
        EXPECT_TRUE(kit.surface.SavePng(path)) << path;
    }
    const Rect card = ConnectCardRect(layout);
    // The step rows are 26 high and start 90 below the card's top, and 13 reaches the middle of a
    // row. With step 3 passed in, the mark at index 2 is in the success colour, at y = 217 + 90 +
    // 52 + 13 = 372, and the one at index 3 is still idle.
    EXPECT_TRUE(Near(kit.surface.PixelAt(int(card.left) + 24, int(card.top) + 90 + 2 * 26 + 13), P()[kSuccess]));
    EXPECT_TRUE(Near(kit.surface.PixelAt(int(card.left) + 24, int(card.top) + 90 + 3 * 26 + 13), P()[kIdle]));
    EXPECT_TRUE(Near(kit.surface.PixelAt(300, 116), P()[kSurface]));  // the Remote card under the dial rows
    EXPECT_GT(test::FindInk(kit.surface).count, 1080 * 720 - 1);      // opaque everywhere
}

}  // namespace
}  // namespace vorlyn::ui
