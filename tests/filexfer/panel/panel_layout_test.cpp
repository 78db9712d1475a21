// The file panel's geometry for a few view sizes and numbers of transfer jobs.
#include "filexfer/panel/panel_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorlyn::files {
namespace {

TEST(PanelLayoutTest, PlacesBarsPanesAndListsForTheSizeAndTheJobs) {
    struct Case {
        ViewRect bounds;
        std::size_t jobs;
        ViewRect transfers;
        ViewRect keyBar;
        ViewRect prompt;
        ViewRect frame0;
        ViewRect list1;
        double modifiedX;
        double sizeX;
        std::int32_t visibleRows;
    };
    const std::vector<Case> cases = {
        // The classic 600 x 400 panel without jobs.
        {{0, 0, 600, 400}, 0, {0, 366, 600, 34}, {0, 326, 600, 40}, {90, 100, 420, 170}, {0, 44, 300, 282},
         {310, 132, 280, 166}, 290 - 280.0 / 3 - 8, 290 - 280.0 / 3 - 8 - 56, 6},
        // Five jobs make the list as high as four rows; an odd width splits at the floor of the middle.
        {{0, 0, 901, 700}, 5, {0, 508, 901, 192}, {0, 468, 901, 40}, {240.5, 171, 420, 170}, {0, 44, 450, 424},
         {460, 132, 431, 308}, 440 - 128 - 8, 440 - 128 - 8 - 84, 12},
        // A tiny panel: no room for the list, still one visible row; the prompt fills the width less 40.
        {{0, 0, 180, 200}, 1, {0, 122, 180, 78}, {0, 82, 180, 40}, {20, -22, 140, 170}, {0, 44, 90, 38},
         {100, 132, 70, 0}, 80 - 70.0 / 3 - 8, 80 - 70.0 / 3 - 8 - 14, 1},
        // Offset bounds move everything with them.
        {{5, 10, 600, 400}, 0, {5, 376, 600, 34}, {5, 336, 600, 40}, {95, 110, 420, 170}, {5, 54, 300, 282},
         {315, 142, 280, 166}, 295 - 280.0 / 3 - 8, 295 - 280.0 / 3 - 8 - 56, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bounds.width);
        const LayoutRects l = ComputeLayout(c.bounds, c.jobs);
        EXPECT_EQ(l.header, (ViewRect{c.bounds.x, c.bounds.y, c.bounds.width, 44}));
        EXPECT_EQ(l.transfers, c.transfers);
        EXPECT_EQ(l.keyBar, c.keyBar);
        EXPECT_EQ(l.prompt, c.prompt);
        EXPECT_EQ(l.panes[0].frame, c.frame0);
        EXPECT_EQ(l.panes[1].list, c.list1);
        EXPECT_DOUBLE_EQ(l.panes[0].modifiedX, c.modifiedX);
        EXPECT_DOUBLE_EQ(l.panes[0].sizeX, c.sizeX);
        EXPECT_EQ(l.panes[0].visibleRows, c.visibleRows);
        EXPECT_EQ(l.panes[1].visibleRows, c.visibleRows);
        // The scroll bar runs down the list's right edge; the status line sits under the list.
        const PaneLayout& p = l.panes[1];
        EXPECT_EQ(p.scrollbar, (ViewRect{p.list.x + p.list.width - 6, p.list.y, 6, p.list.height}));
        EXPECT_EQ(p.status.y, l.keyBar.y - 26);
        EXPECT_EQ(p.drivesButton.x + p.drivesButton.width, p.frame.x + p.frame.width - 10);
    }
}

TEST(PanelLayoutTest, ButtonsFollowTheirLabelButNeverGetNarrowerThan28) {
    EXPECT_EQ(PanelButtonWidth(0), 28);
    EXPECT_EQ(PanelButtonWidth(5.2), 28);
    EXPECT_EQ(PanelButtonWidth(6.1), 29);
    EXPECT_EQ(PanelButtonWidth(40), 62);
}

}  // namespace
}  // namespace vorlyn::files
