/*
 * Checks both results of drawing the tab strip: the pixels, and the rectangles it returns for the
 * tabs and the "+" button. The rectangles come back in painting order, and the tests use them to
 * find where to probe for dots and fills. The space at the right belongs to other controls, so the
 * limits for the tabs are taken from the layout functions that place those controls, called with
 * the same width and account label.
 */
#include "app/ui/tab_strip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/ui/tab_strip_layout.h"
#include "app/ui/theme.h"
#include "tests/app/ui/kit_surface.h"

namespace vorlyn::ui {
namespace {

using platform::ui::Color;

// Demands a nearly opaque pixel and allows 6 levels of difference per channel.
bool StripPixelNear(const Color& pixel, PackedColor want) {
    const Color w = Col(want);
    return pixel.alpha > 0.95 && std::abs(pixel.red - w.red) <= 6 && std::abs(pixel.green - w.green) <= 6 &&
           std::abs(pixel.blue - w.blue) <= 6;
}

class TabStripTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureGuiApplication(); }
    void SetUp() override { SetMode(ThemeMode::Dark); }
};

TEST_F(TabStripTest, EmptyStripHoldsOnlyThePlusButton) {
    test::KitSurface kit(1080, 46);
    const auto rects = DrawTabStrip(1080, {}, 0, kNewTabId, 0, false, "");
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].id, kNewTabId);
    EXPECT_EQ(rects[0].rect.bottom - rects[0].rect.top, 35);
    EXPECT_TRUE(StripPixelNear(kit.surface.PixelAt(int(rects[0].rect.left) + 4, 30), P()[kHover]));  // hot "+"
    EXPECT_TRUE(StripPixelNear(kit.surface.PixelAt(500, 45), P()[kDivider]));
    EXPECT_GT(test::FindInk(kit.surface, 74, 9, 102, 37).count, 0);  // the brand mark
}

TEST_F(TabStripTest, TabsClampTheirWidthAndShowTheirState) {
    test::KitSurface kit(1800, 46);
    // One letter is widened to the least width, 76, and eighty are cut to the greatest, 230. The
    // third title holds a byte that is invalid in UTF-8; its tab must still get a rectangle,
    // making four with the "+".
    const std::vector<TabInfo> tabs = {
        {1, "A", true, true},
        {2, std::string(80, 'W'), false, true},
        {3, "bad \xFF text", true, true},
    };
    const auto rects = DrawTabStrip(1800, tabs, 1, 0, 0, false, "");
    ASSERT_EQ(rects.size(), 4u);
    EXPECT_EQ(rects[0].rect.right - rects[0].rect.left, 76);
    EXPECT_EQ(rects[1].rect.right - rects[1].rect.left, 230);
    EXPECT_EQ(rects[1].rect.left, rects[0].rect.right + 3);
    EXPECT_TRUE(rects[0].closable);
    EXPECT_EQ(rects[0].closeRect.right, rects[0].rect.right - 14);
    EXPECT_TRUE(StripPixelNear(kit.surface.PixelAt(int(rects[0].rect.left) + 17, 23), P()[kSuccess]));  // connected
    // The second tab is not connected, so the same spot must not be green.
    EXPECT_FALSE(StripPixelNear(kit.surface.PixelAt(int(rects[1].rect.left) + 17, 23), P()[kSuccess]));
    EXPECT_TRUE(StripPixelNear(kit.surface.PixelAt(int(rects[0].rect.left) + 40, 8), P()[kSurface]));  // selected
}

TEST_F(TabStripTest, CrowdedStripPaintsTheSelectedTabFirstAndDropsWhatDoesNotFit) {
    std::vector<TabInfo> tabs;
    for (std::uint64_t id = 1; id <= 10; ++id) tabs.push_back({id, "Session " + std::string(20, 'x'), true, true});
    test::KitSurface kit(1080, 46);
    const auto rects = DrawTabStrip(1080, tabs, 7, 0, 0, false, "");
    ASSERT_FALSE(rects.empty());
    // Painting the selected tab first guarantees it a place when the others run out of room.
    EXPECT_EQ(rects[0].id, 7u);
    EXPECT_LT(rects.size(), 10u);
    // Tabs must end 12 points before the reconnect button.
    const double right = SessionReconnectRect(1080, false, "").left - 12;
    for (const TabRect& r : rects) EXPECT_LE(r.rect.right, right);
}

// A long account label is capped so that the selected Dashboard tab keeps its least width beside the update badge,
// even in the narrowest window.
TEST_F(TabStripTest, LongAccountLabelLeavesTheDashboardTabBesideTheUpdateBadge) {
    const std::string label = std::string(64, 'w') + "@verylongsampledomain.example";
    for (const double width : {720.0, 1440.0}) {
        test::KitSurface kit(int(width), 46);
        const Rect badge = UpdateBadgeRect(width, false, true, label);
        // The fifth argument reserves room at the right: the badge's width plus a gap of 10.
        const auto rects = DrawTabStrip(width, {{0, "Dashboard", false, false}}, 0, 0, badge.Width() + 10, true, label);
        ASSERT_FALSE(rects.empty()) << width;
        EXPECT_EQ(rects[0].id, 0u) << width;
        EXPECT_LE(rects[0].rect.right, badge.left) << width;
    }
}

// Minutes go on past 59: 75 * 60 + 12 seconds reads 75:12, not 1:15:12. Both parts are padded to
// two digits, and the bytes C2 B7 are a middle dot.
TEST(TabStripTimeTest, MinutesAreNotWrappedIntoHours) {
    EXPECT_EQ(ConnectedTimeSuffix(65), " \xC2\xB7 01:05");
    EXPECT_EQ(ConnectedTimeSuffix(75 * 60 + 12), " \xC2\xB7 75:12");
    EXPECT_EQ(ConnectedTimeSuffix(0), " \xC2\xB7 00:00");
}

}  // namespace
}  // namespace vorlyn::ui
