/*
 * Checks how points in the dashboard window turn into action codes, tab hits and scroll offsets.
 * Each row of the main table pairs a window state with a point; the layout is computed for that
 * row's scroll, optionally narrowed to a Settings category, and handed to TargetAt along with the
 * state. Tab hits are checked on hand-made rectangles, and scrolling on the computed layout. A
 * code of 0 means that nothing is hit.
 */
#include "app/ui/dashboard_hit_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/ui/draw/gui_app.h"

namespace vorlyn::ui {
namespace {

struct HitCase {
    std::string what;
    HitState state;
    int category;  // the Settings page's category, -1 unpacked
    double scroll;
    Point point;
    int hit;
};

// The width must match the 1080 given to the layout in the test, since state and layout describe
// the same window.
HitState Dashboard(Pane pane) {
    HitState s;
    s.viewWidth = 1080;
    s.pane = pane;
    return s;
}

// A non-zero activeTabId puts the Remote pane in a session, which replaces the account button and
// the connect form with session controls.
HitState InSession(bool chat, bool files, bool meeting = false) {
    HitState s = Dashboard(Pane::Remote);
    s.activeTabId = 7;
    s.chatAvailable = chat;
    s.filesAvailable = files;
    s.activeTabIsMeeting = meeting;
    return s;
}

// Takes the state by value, so the change touches only this row's copy and each case can be
// written as one expression.
HitState With(HitState s, auto change) {
    change(s);
    return s;
}

TEST(DashboardHitTest, PointsToCodes) {
    test::EnsureGuiApplication();  // the update badge measures its text
    // Several rows work in pairs. The point {100, 70} is the Remote row, 1000, on a plain
    // dashboard but 0 while a card or the lobby is up, so those swallow clicks behind them. With a
    // scroll of 80, the network profile answers at y 104 but not at y 98, where the sub-tab band
    // covers it. The point {520, 300} hits Install but lies outside the narrower Uninstall.
    const std::vector<HitCase> cases = {
        {"account button", Dashboard(Pane::Remote), -1, 0, {1000, 20}, Login},
        {"empty strip", Dashboard(Pane::Remote), -1, 0, {600, 20}, 0},
        {"update badge", With(Dashboard(Pane::Remote), [](HitState& s) { s.updateBadgeShown = true; }), -1, 0,
         {970, 20}, UpdateBadge},
        {"session menu", InSession(false, false), -1, 0, {950, 20}, SessionMenu},
        {"chat unavailable", InSession(false, false), -1, 0, {870, 20}, 0},
        {"chat available", InSession(true, false), -1, 0, {870, 20}, SessionChat},
        {"files available", InSession(false, true), -1, 0, {800, 20}, SessionFiles},
        {"camera", InSession(false, false), -1, 0, {750, 20}, SessionCamera},
        {"record", InSession(false, false), -1, 0, {680, 20}, SessionRecording},
        {"reconnect", InSession(false, false), -1, 0, {600, 20}, SessionReconnect},
        {"meeting tab has no session buttons", InSession(true, true, true), -1, 0, {950, 20}, 0},
        {"session content belongs to the canvas", InSession(false, false), -1, 0, {600, 160}, 0},
        {"connect card button", With(Dashboard(Pane::Remote), [](HitState& s) { s.connectPhase = 2; }), -1, 0,
         {800, 430}, DismissConnectCard},
        {"nothing else while the card is up", With(Dashboard(Pane::Remote), [](HitState& s) { s.connectPhase = 2; }),
         -1, 0, {100, 70}, 0},
        {"lobby commit", With(Dashboard(Pane::Meetings), [](HitState& s) { s.lobbyMode = 1; }), -1, 0, {800, 530},
         LobbyCommit},
        {"nothing behind the lobby", With(Dashboard(Pane::Meetings), [](HitState& s) { s.lobbyMode = 1; }), -1, 0,
         {100, 70}, 0},
        {"copy ID", Dashboard(Pane::Remote), -1, 0, {210, 560}, CopyId},
        {"refresh access code", Dashboard(Pane::Remote), -1, 0, {180, 610}, RefreshAccessCode},
        {"Remote row", Dashboard(Pane::History), -1, 0, {100, 70}, 1000},
        {"History row", Dashboard(Pane::Remote), -1, 0, {100, 300}, 1001},
        {"Connect", Dashboard(Pane::Remote), -1, 0, {600, 160}, Connect},
        {"Remember password", Dashboard(Pane::Remote), -1, 0, {600, 200}, RememberPasswords},
        {"clear recent", Dashboard(Pane::Remote), -1, 0, {1040, 270}, ClearHistory},
        {"Remote background", Dashboard(Pane::Remote), -1, 0, {500, 500}, 0},
        {"settings sub tab", Dashboard(Pane::Settings), 0, 0, {300, 70}, SettingsTab},
        {"permissions sub tab", Dashboard(Pane::Settings), 0, 0, {950, 70}, PermissionsTab},
        {"network profile", Dashboard(Pane::Settings), 0, 0, {300, 170}, NetworkProfile},
        {"scrolled control inside the sub-tab band", Dashboard(Pane::Settings), 0, 80, {300, 98}, 0},
        {"the same control below the band", Dashboard(Pane::Settings), 0, 80, {300, 104}, NetworkProfile},
        {"Install", Dashboard(Pane::Settings), 1, 0, {520, 300}, Install},
        {"Uninstall, narrower, in its place",
         With(Dashboard(Pane::Settings), [](HitState& s) { s.runsAsBackgroundHost = true; }), 1, 0, {300, 300},
         Uninstall},
        {"outside the narrower Uninstall",
         With(Dashboard(Pane::Settings), [](HitState& s) { s.runsAsBackgroundHost = true; }), 1, 0, {520, 300}, 0},
        {"accessibility", Dashboard(Pane::Permissions), -1, 0, {700, 250}, PermissionAccessibility},
        {"full disk", Dashboard(Pane::Permissions), -1, 0, {900, 470}, PermissionFullDiskAccess},
        {"copy meeting code", With(Dashboard(Pane::Meetings), [](HitState& s) { s.meetingActive = true; }), -1, 0,
         {800, 85}, CopyMeetingCode},
        {"new meeting", Dashboard(Pane::Meetings), -1, 0, {300, 200}, NewMeeting},
        {"add device", Dashboard(Pane::Devices), -1, 0, {950, 85}, AddDevice},
        {"remove device", Dashboard(Pane::Devices), -1, 0, {900, 85}, RemoveDevice},
        {"activity has no controls", Dashboard(Pane::Activity), -1, 0, {950, 85}, 0},
    };
    for (const HitCase& c : cases) {
        DashboardLayout layout = ComputeDashboardForTitleWidth(1080, 720, c.scroll, false, 30);
        // Rows with -1 keep the layout as computed; only Settings rows that depend on a category
        // narrow it.
        if (c.category >= 0) SelectSettingsCategory(layout, c.category);
        EXPECT_EQ(TargetAt(layout, c.state, c.point), c.hit) << c.what;
    }
}

TEST(DashboardHitTest, TabsCloseBoxFirstThenBody) {
    // Rectangles are left, top, right, bottom. The first tab's close box lies inside its body, so
    // {185, 20} is in both and must report closing, while {100, 20} is in the body alone.
    const std::vector<TabRect> tabs = {
        {1, {80, 6, 200, 40}, {180, 14, 196, 30}, true},
        {2, {200, 6, 320, 40}, {300, 14, 300, 30}, true},  // an empty close box is never hit
        {kNewTabId, {320, 6, 350, 40}, {}, false},
    };
    struct Case {
        Point p;
        std::optional<TabHit> hit;
    };
    for (const Case& c : {Case{{185, 20}, TabHit{1, true}}, Case{{100, 20}, TabHit{1, false}},
                          Case{{300, 20}, TabHit{2, false}}, Case{{330, 20}, TabHit{kNewTabId, false}},
                          Case{{500, 20}, std::nullopt}}) {
        const auto hit = TabHitAt(tabs, c.p);
        // Stops here when only one side has a value, so the dereferences below are reached only
        // with both present.
        ASSERT_EQ(hit.has_value(), c.hit.has_value()) << c.p.x;
        if (hit) {
            EXPECT_EQ(hit->tabId, c.hit->tabId) << c.p.x;
            EXPECT_EQ(hit->closing, c.hit->closing) << c.p.x;
        }
    }
    // Zero is not the marker for no tab, so an id of 0 would not be mistaken for it.
    EXPECT_NE(kNoTabId, 0u);
}

TEST(DashboardHitTest, SettingsScrollStopsAtBothEnds) {
    const DashboardLayout l = ComputeDashboardForTitleWidth(1080, 720, 0, false, 30);
    // 1710 points of page, 674 visible: at most 1076.
    EXPECT_EQ(ScrolledPageOffset(l, Pane::Settings, 0, 30), 0);
    // A negative delta moves down the page: 0 - (-100) = 100. The positive 30 above would give -30
    // and is held at 0.
    EXPECT_EQ(ScrolledPageOffset(l, Pane::Settings, 0, -100), 100);
    // 1000 + 500 = 1500 passes the end and is cut to 1710 - 674 = 1076.
    EXPECT_EQ(ScrolledPageOffset(l, Pane::Settings, 1000, -500), 1076);
    EXPECT_EQ(ScrolledPageOffset(l, Pane::Permissions, 0, -100), 0);  // 620 points fit
    // A pane without a scrolling page returns the offset it was given, here 12, rather than
    // resetting it to 0.
    EXPECT_EQ(ScrolledPageOffset(l, Pane::Remote, 12, -100), 12);
}

}  // namespace
}  // namespace vorlyn::ui
