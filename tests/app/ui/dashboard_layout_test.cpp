/*
 * Checks the dashboard's geometry as plain numbers: a view size, a scroll offset and a title width
 * go in, and the rectangles that come out are compared with tables of left, top, right and bottom
 * edges. The dashboard cases build a DashboardLayout through Layout() and hand named pairs to
 * ExpectRects. The settings cases then rearrange that layout in place with SelectSettingsCategory,
 * while menu rows, connect card and lobby are computed from a finished layout. The tab strip cases
 * need no layout: they pass the account button's rectangle on to the session buttons and the
 * update badge.
 */
#include "app/ui/dashboard_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/ui/connect_card_layout.h"
#include "app/ui/menu_rows.h"
#include "app/ui/tab_strip_layout.h"

namespace vorlyn::ui {
namespace {

// One table row. The name serves the failure message, and both rectangles are copies, so a row
// keeps its values even if the layout it came from is changed afterwards.
struct Expected {
    std::string name;
    Rect actual;
    Rect want;
};

// Compares a whole table in one call. The expectation inside is non-fatal, so a single run reports
// each rectangle that moved instead of stopping at the first.
void ExpectRects(const std::vector<Expected>& table) {
    for (const Expected& e : table) {
        // Edges such as 773.2 have no exact binary form, and a sum that reaches them may differ
        // from the literal in its last bits, so == would be too strict here.
        const bool same = std::abs(e.actual.left - e.want.left) < 1e-9 && std::abs(e.actual.top - e.want.top) < 1e-9 &&
                          std::abs(e.actual.right - e.want.right) < 1e-9 &&
                          std::abs(e.actual.bottom - e.want.bottom) < 1e-9;
        EXPECT_TRUE(same) << e.name << ": (" << e.actual.left << ", " << e.actual.top << ", " << e.actual.right << ", "
                          << e.actual.bottom << ") wanted (" << e.want.left << ", " << e.want.top << ", "
                          << e.want.right << ", " << e.want.bottom << ")";
    }
}

// A signed-out account button whose title measures 30 points.
DashboardLayout Layout(double width, double height, double scroll = 0) {
    // Passing the title width as a number keeps the results independent of the installed fonts.
    // With 30 the account button comes out 76 wide, from 988 to 1064 in a 1080 view.
    return ComputeDashboardForTitleWidth(width, height, scroll, false, 30);
}

// The reference size for the other cases. The content area is 1080 - 240 = 840 wide, which selects
// the 32 margin: cards run from 240 + 32 = 272 to 1080 - 32 = 1048, and the dial fields start 18
// further in, at 290.
TEST(DashboardLayoutTest, EveryPaneAt1080x720) {
    const DashboardLayout l = Layout(1080, 720);
    ExpectRects({
        {"menuColumn", l.menuColumn, {0, 46, 240, 720}},
        {"content", l.content, {240, 46, 1080, 720}},
        {"themeButton", l.themeButton, {1074, 10, 1074, 36}},
        {"loginButton", l.loginButton, {988, 10, 1064, 36}},
        {"idValue", l.idValue, {16, 570, 224, 596}},
        {"refreshAccessCodeButton", l.refreshAccessCodeButton, {176, 606, 198, 628}},
        {"dialLabel", l.dialLabel, {290, 130, 773.2, 143}},
        {"dialFieldFrame", l.dialFieldFrame, {290, 149, 581.2, 181}},
        {"connectButton", l.connectButton, {589.2, 149, 677.2, 181}},
        {"disconnectButton", l.disconnectButton, {685.2, 149, 773.2, 181}},
        {"pinFieldFrame", l.pinFieldFrame, {290, 189, 517.2, 217}},
        {"pinShowButton", l.pinShowButton, {523.2, 189, 581.2, 217}},
        {"rememberCheckbox", l.rememberCheckbox, {593.2, 189, 773.2, 217}},
        {"remoteCard", l.remoteCard, {272, 112, 1048, 244}},
        {"nameLabel", l.nameLabel, {793.2, 130, 1030, 143}},
        {"orgFieldFrame", l.orgFieldFrame, {793.2, 200, 1030, 226}},
        {"recentLabel", l.recentLabel, {272, 264, 1016, 282}},
        {"recentBox", l.recentBox, {272, 290, 1048, 700}},
        {"recentListFrame", l.recentListFrame, {284, 298, 1036, 692}},
        {"listBox", l.listBox, {272, 108, 1048, 700}},
        {"removeDeviceButton", l.removeDeviceButton, {846, 73, 928, 97}},
        {"automaticUpdatesFrame", l.automaticUpdatesFrame, {524, 476, 1028, 506}},
        {"themeDropdown", l.themeDropdown, {828, 981, 1028, 1011}},
        {"cameraPreviewFrame", l.cameraPreviewFrame, {292, 1544, 612, 1784}},
        {"backgroundBox", l.backgroundBox, {272, 392, 1048, 562}},
        {"previewBox", l.previewBox, {272, 1526, 1048, 1802}},
        {"liveBar", l.liveBar, {256, 70, 1064, 100}},
        {"copyCodeButton", l.copyCodeButton, {794, 70, 904, 100}},
        {"endMeetingButton", l.endMeetingButton, {914, 70, 1064, 100}},
        {"meetingRoomFrame", l.meetingRoomFrame, {256, 112, 1064, 704}},
        {"joinMeetingCard", l.joinMeetingCard, {272, 286, 1048, 392}},
        {"settingsTab", l.settingsTab, {272, 62, 422, 94}},
        {"permissionsTab", l.permissionsTab, {430, 62, 590, 94}},
        {"fullDiskRow", l.fullDiskRow, {272, 408, 1048, 504}},
        {"accessibilityButton", l.accessibilityButton, {676, 240, 891, 270}},
        {"cameraPermissionButton", l.cameraPermissionButton, {676, 680, 891, 710}},
        {"fullDiskButton", l.fullDiskButton, {819, 460, 1034, 490}},
        {"recordingBox (not placed yet)", l.recordingBox, {0, 0, 0, 0}},
    });
    // These scalars are set with exact arithmetic, so plain equality is enough.
    EXPECT_EQ(l.menuRowsBottom, 536);
    // Until a category is selected the settings groups form one long page. Its height is the
    // bottom of the preview box less 92: 1802 - 92 = 1710.
    EXPECT_EQ(l.settingsContentHeight, 1710);
    EXPECT_EQ(l.permissionsContentHeight, 620);
    // Category 0 is already recorded here although SelectSettingsCategory has not run. The two
    // states differ: this page is 1710 high, and after selecting category 0 it is 520.
    EXPECT_EQ(l.settingsCategory, 0);
}

// With 720 - 240 = 480 of content the margin drops to 24 and the name and organisation fields no
// longer fit beside the dial. They start 14 below the PIN field, at 217 + 14 = 231, and the Remote
// card grows from 132 to 233 high. The recent box still begins 46 below the card, at 345 + 46 =
// 391, and is 120 high, so it ends at 511, past the 500 where the list box stops.
TEST(DashboardLayoutTest, MinimumWindowStacksTheSideColumnUnderTheDial) {
    const DashboardLayout l = Layout(720, 520);
    ExpectRects({
        {"dialFieldFrame", l.dialFieldFrame, {282, 149, 486, 181}},
        {"pinFieldFrame", l.pinFieldFrame, {282, 189, 422, 217}},
        {"rememberCheckbox", l.rememberCheckbox, {498, 189, 678, 217}},
        {"remoteCard", l.remoteCard, {264, 112, 696, 345}},
        {"nameLabel", l.nameLabel, {282, 231, 622, 244}},
        {"orgFieldFrame", l.orgFieldFrame, {282, 301, 622, 327}},
        {"recentBox", l.recentBox, {264, 391, 696, 511}},
        {"listBox", l.listBox, {264, 108, 696, 500}},
        {"automaticUpdatesFrame", l.automaticUpdatesFrame, {284, 514, 676, 544}},
        {"updateActionFrame", l.updateActionFrame, {284, 552, 504, 582}},
    });
    // The automatic updates row takes a line of its own here, 30 high plus a gap of 8, so the page
    // is 38 higher than at 1080: 1710 + 38 = 1748.
    EXPECT_EQ(l.settingsContentHeight, 1748);
}

// Scrolling by 100 moves the settings and permissions pages only: the network header goes from 118
// to 18, while the dial field stays at 149 and the list box at 108. The dial field stops growing
// at 320 wide (302 to 622) and the name column at 300, held against the right edge, 1876 - 18 =
// 1858.
TEST(DashboardLayoutTest, LargeWindowCapsFieldWidthsAndMovesOnlyScrolledRects) {
    const DashboardLayout l = Layout(1920, 1200, 100);
    ExpectRects({
        {"dialFieldFrame", l.dialFieldFrame, {302, 149, 622, 181}},
        {"rememberCheckbox", l.rememberCheckbox, {634, 189, 824, 217}},
        {"nameLabel", l.nameLabel, {1558, 130, 1858, 143}},
        {"networkHeader", l.networkHeader, {284, 18, 1876, 32}},
        {"automaticUpdatesFrame", l.automaticUpdatesFrame, {536, 376, 1856, 406}},
        {"permissionsTitle", l.permissionsTitle, {284, 18, 1549, 48}},
        {"listBox", l.listBox, {284, 108, 1876, 1180}},
    });
    // The content height must not depend on the scroll offset, so it equals the unscrolled value
    // at 1080.
    EXPECT_EQ(l.settingsContentHeight, 1710);
}

TEST(DashboardLayoutTest, MarginsChangeAt600And960) {
    // The limits apply to the content width, which is the view less the 240 column: 839 leaves 599
    // and a margin of 24, 840 leaves 600 and gets 32. In the same way 1199 leaves 959 and 1200
    // leaves 960, where the margin becomes 44. The last 18 is the card's inner padding.
    EXPECT_EQ(Layout(839, 720).dialLabel.left, 240 + 24 + 18);
    EXPECT_EQ(Layout(840, 720).dialLabel.left, 240 + 32 + 18);
    EXPECT_EQ(Layout(1199, 720).dialLabel.left, 240 + 32 + 18);
    EXPECT_EQ(Layout(1200, 720).dialLabel.left, 240 + 44 + 18);
    // Never narrower than 340: the content runs past a very narrow view.
    const DashboardLayout narrow = Layout(400, 520);
    // A view of 400 leaves 160 beside the column, yet the list box keeps its 340.
    EXPECT_EQ(narrow.listBox.right - narrow.listBox.left, 340);
}

// One call of SelectSettingsCategory and its expected outcome. The entries of shown and where
// belong together by index, so both lists must have the same length.
struct CategoryCase {
    int category;
    // The category the layout ends up with, which differs from the requested one when that is out
    // of range.
    int applied;
    // Pointers to members let the table name a field before any layout exists; the loop applies
    // them to the layout of its own case.
    std::vector<std::pair<std::string, Rect DashboardLayout::*>> shown;
    std::vector<Rect> where;
    double contentHeight;
};

TEST(DashboardLayoutTest, SettingsCategoriesStackTheirGroupsFromThePageTop) {
    using L = DashboardLayout;
    // Out-of-range requests are clamped: 7 becomes 3 and -1 becomes 0. Groups outside the chosen
    // category are parked at -10000 as 10 by 10 rectangles, far from any visible point. The first
    // shown header starts at 118, and the content height is the last bottom edge less 92: 612 - 92
    // = 520, 368 - 92 = 276 and 276 - 92 = 184.
    const std::vector<CategoryCase> cases = {
        {0, 0,
         {{"networkHeader", &L::networkHeader}, {"appearanceHeader", &L::appearanceHeader},
          {"appearanceBox", &L::appearanceBox}, {"chatHeader", &L::chatHeader}, {"chatSectionBox", &L::chatSectionBox},
          {"recordingHeader", &L::recordingHeader}, {"recordingBox", &L::recordingBox},
          {"recordingFolderFrame", &L::recordingFolderFrame}, {"recordingAskFrame", &L::recordingAskFrame},
          {"accessHeader", &L::accessHeader}},
         {{272, 118, 1048, 132}, {272, 232, 1048, 246}, {272, 254, 1048, 318}, {272, 344, 1048, 358},
          {272, 366, 1048, 456}, {260, 482, 1060, 496}, {260, 504, 1060, 612}, {280, 520, 1040, 550},
          {280, 564, 1040, 594}, {-10000, -10000, -9990, -9990}},
         520},
        {1, 1,
         {{"accessHeader", &L::accessHeader}, {"accessBox", &L::accessBox}, {"backgroundHeader", &L::backgroundHeader},
          {"installButton", &L::installButton}, {"backgroundBox", &L::backgroundBox},
          {"recordingBox", &L::recordingBox}},
         {{272, 118, 1048, 132}, {272, 140, 1048, 230}, {272, 256, 1048, 270}, {292, 296, 572, 326},
          {272, 278, 1048, 368}, {-10000, -10000, -9990, -9990}},
         276},
        {7, 3,
         {{"backgroundHeader", &L::backgroundHeader}, {"backgroundBox", &L::backgroundBox},
          {"checkUpdatesFrame", &L::checkUpdatesFrame}, {"versionLine", &L::versionLine},
          {"installButton", &L::installButton}},
         {{272, 118, 1048, 132}, {272, 140, 1048, 244}, {292, 158, 512, 188}, {272, 258, 1048, 276},
          {-10000, -10000, -9990, -9990}},
         184},
        {-1, 0, {}, {}, 520},
    };
    for (const CategoryCase& c : cases) {
        // SelectSettingsCategory edits its argument, so each case starts from a fresh layout and
        // cannot inherit rectangles moved by the one before.
        DashboardLayout l = Layout(1080, 720);
        SelectSettingsCategory(l, c.category);
        EXPECT_EQ(l.settingsCategory, c.applied) << c.category;
        EXPECT_EQ(l.settingsContentHeight, c.contentHeight) << c.category;
        std::vector<Expected> table;
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            table.push_back({"category " + std::to_string(c.category) + " " + c.shown[i].first, l.*c.shown[i].second,
                             c.where[i]});
        }
        // Selecting a category also resizes the sub-tabs: the settings tab ends at 914 instead of
        // 422, and the permissions tab follows after a gap of 12. This holds for clamped requests
        // too.
        table.push_back({"settingsTab", l.settingsTab, {272, 62, 914, 94}});
        table.push_back({"permissionsTab", l.permissionsTab, {926, 62, 1060, 94}});
        ExpectRects(table);
    }
}

// Rows start at 60, are 34 high and have a gap of 5, and a section heading adds 30 above its first
// row. Company, row 3, is at 60 + 3 * 39 + 30 = 207; Settings, row 7, comes after two headings, at
// 60 + 7 * 39 + 60 = 393.
TEST(MenuRowsTest, RowsFitTheColumnAndCompactBelow660) {
    const std::vector<MenuRow> rows = ComputeMenuRows(Layout(1080, 720));
    // A fatal check, because the lines below index into the vector.
    ASSERT_EQ(rows.size(), 9u);
    ExpectRects({
        {"Remote", rows[0].rect, {10, 60, 230, 94}},
        {"Calls", rows[1].rect, {10, 99, 230, 133}},
        {"Company", rows[3].rect, {10, 207, 230, 241}},
        {"Settings", rows[7].rect, {10, 393, 230, 427}},
        {"Permissions", rows[8].rect, {10, 432, 230, 466}},
    });
    EXPECT_EQ(rows[3].pane, Pane::Company);
    EXPECT_STREQ(rows[3].section, "WORKSPACE");
    EXPECT_STREQ(rows[7].section, "SETUP");
    // Only the first row of a section carries its title; the row after Settings has a null
    // pointer, which a string comparison could not take.
    EXPECT_EQ(rows[8].section, nullptr);

    // A height of 660 still gets the roomy spacing and 659 is the first compact one: the gap
    // shrinks from 5 to 1 and the heading from 30 to 22, which moves Company from 207 to 187.
    EXPECT_EQ(ComputeMenuRows(Layout(1080, 660))[3].rect.top, 60 + 3 * (34 + 5) + 30);
    EXPECT_EQ(ComputeMenuRows(Layout(1080, 659))[3].rect.top, 60 + 3 * (34 + 1) + 22);
    const auto small = ComputeMenuRows(Layout(720, 300));
    EXPECT_EQ(small[0].rect.bottom - small[0].rect.top, 20);  // never below 20
}

// The account button is anchored at the right, 16 from the view's edge, and grows to the left with
// its title.
TEST(TabStripLayoutTest, AccountButtonAndSessionButtons) {
    ExpectRects({
        {"signed out", LoginButtonRectForTitleWidth(1080, false, 30), {988, 10, 1064, 36}},
        {"long label capped", LoginButtonRectForTitleWidth(1080, true, 900), {344, 10, 1064, 36}},
        {"signed in, short", LoginButtonRectForTitleWidth(1080, true, 20), {964, 10, 1064, 36}},
    });
    // The buttons are placed from right to left, starting 10 left of the account button: 988 - 10
    // = 978. At this width refresh gets no room and collapses to zero width at the menu's left
    // edge, 912, and chat ends 8 before that, at 904. In a session the badge is 26 wide and sits 8
    // left of the reconnect button; outside one it takes the menu's place and widens with its
    // title.
    const Rect login1080 = LoginButtonRectForTitleWidth(1080, false, 30);
    const SessionButtonRects narrow = SessionButtonsForLoginButton(1080, login1080);
    ExpectRects({
        {"menu", narrow.menu, {912, 10, 978, 36}},
        {"refresh (narrow: none)", narrow.refresh, {912, 10, 912, 36}},
        {"chat", narrow.chat, {848, 10, 904, 36}},
        {"files", narrow.files, {784, 10, 840, 36}},
        {"camera", narrow.camera, {715, 10, 779, 36}},
        {"record", narrow.record, {631, 10, 707, 36}},
        {"reconnect", narrow.reconnect, {542, 10, 626, 36}},
        {"badge in a session", UpdateBadgeRectFor(1080, true, login1080, 0), {508, 10, 534, 36}},
        {"badge outside", UpdateBadgeRectFor(1080, false, login1080, 100), {832, 10, 978, 36}},
    });
    // Twenty more points switch to the wide set: the menu is 96 wide instead of 66 and refresh
    // appears, 84 wide.
    const Rect login1100 = LoginButtonRectForTitleWidth(1100, false, 30);
    const SessionButtonRects wide = SessionButtonsForLoginButton(1100, login1100);
    ExpectRects({
        {"wide menu", wide.menu, {902, 10, 998, 36}},
        {"wide refresh", wide.refresh, {810, 10, 894, 36}},
        {"wide chat", wide.chat, {726, 10, 802, 36}},
        {"wide camera", wide.camera, {554, 10, 634, 36}},
        {"wide reconnect", wide.reconnect, {366, 10, 462, 36}},
    });
    // Here the buttons beyond the menu collapse onto its left edge, 532, and the badge moves up
    // beside it, ending at 532 - 8 = 524.
    const Rect login700 = LoginButtonRectForTitleWidth(700, false, 30);
    const SessionButtonRects cramped = SessionButtonsForLoginButton(700, login700);
    ExpectRects({
        {"cramped chat collapses", cramped.chat, {532, 10, 532, 36}},
        {"cramped reconnect collapses", cramped.reconnect, {532, 10, 532, 36}},
        {"badge beside the menu", UpdateBadgeRectFor(700, true, login700, 0), {498, 10, 524, 36}},
    });
}

// Both cards are centred on the content area, whose middle is (240 + 1080) / 2 = 660: the connect
// card spans 430 and the lobby card 480. The lobby preview is 16:9, so 440 wide gives 247.5 high,
// which is where the half points below it come from.
TEST(ConnectCardLayoutTest, CardButtonAndLobby) {
    const DashboardLayout l = Layout(1080, 720);
    const LobbyLayout lobby = ComputeLobbyLayout(l);
    ExpectRects({
        {"card", ConnectCardRect(l), {445, 217, 875, 469}},
        {"button", ConnectCardButtonRect(l), {759, 419, 855, 451}},
        {"lobby card", lobby.card, {420, 129, 900, 589}},
        {"lobby preview", lobby.preview, {440, 179, 880, 426.5}},
        {"lobby commit", lobby.commitButton, {730, 512.5, 880, 546.5}},
        {"lobby cancel", lobby.cancelButton, {622, 512.5, 722, 546.5}},
    });
    // A content area narrower than 344 keeps the minimum widths and overflows.
    const DashboardLayout tight = ComputeDashboardForTitleWidth(520, 520, 0, false, 30);
    // The view has 520 - 240 = 280 beside the column, which the connect card fills exactly and the
    // lobby card exceeds by 40.
    EXPECT_EQ(ConnectCardRect(tight).Width(), 280);
    EXPECT_EQ(ComputeLobbyLayout(tight).card.Width(), 320);
}

}  // namespace
}  // namespace vorlyn::ui
