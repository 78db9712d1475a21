// The main window's root view on Qt's offscreen platform: what each pane and a session tab render (pixel probes at
// the layout's rectangles), which native views show where, what a click anywhere hands to the owner, hover,
// scrolling and the dial card's password fields.
#include "app/rootview/vorlyn_root_view.h"

#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "app/ui/connect_card_layout.h"
#include "app/ui/menu_rows.h"
#include "app/ui/tab_strip_layout.h"
#include "directory/connection_history.h"
#include "directory/connection_history_file.h"
#include "net/unattended_password_store.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/ui/view.h"
#include "tests/app/rootview/private_home.h"
#include "tests/app/rootview/recording_owner.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "viewer/canvas/session_tab_host.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::app {
namespace {

using platform::ui::MouseButton;
using platform::ui::MouseEvent;
using platform::ui::View;
using platform::ui::ViewRect;
using Calls = std::vector<std::string>;


// Paints the root view together with its child widgets into a picture, without needing a shown
// window. Painting also fills the tab rectangles, so some tests call it for that alone.
QImage Render(VorlYNRootView& root) { return root.native()->grab().toImage(); }

// Compares a single pixel, its position cut down to whole numbers, with each channel allowed to
// differ by the tolerance. A probe point has to lie on plain fill: text or an antialiased edge
// under it would fail the check.
bool Near(const QImage& image, double x, double y, ui::PackedColor want, int tolerance = 8) {
    const QColor pixel = image.pixelColor(int(x), int(y));
    const platform::ui::Color w = ui::Col(want);
    return std::abs(pixel.red() - w.red) <= tolerance && std::abs(pixel.green() - w.green) <= tolerance &&
           std::abs(pixel.blue() - w.blue) <= tolerance;
}

// For marks whose exact pixels are not known, such as dots and text: callers ask whether enough
// pixels in an area have the colour. The right and bottom edges are left out.
int CountNear(const QImage& image, const ui::Rect& r, ui::PackedColor want) {
    int count = 0;
    for (int y = int(r.top); y < int(r.bottom); ++y) {
        for (int x = int(r.left); x < int(r.right); ++x) count += Near(image, x, y, want) ? 1 : 0;
    }
    return count;
}

ui::Point Centre(const ui::Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// A left button event at a point. Moves and exits are built with 0 clicks, since no button is
// pressed.
MouseEvent At(ui::Point p, int clicks = 1) { return MouseEvent{{p.x, p.y}, clicks, 0, MouseButton::Left}; }

// Finds the row through the same layout function that the view's menu uses. A pane without a row
// gives an empty rectangle at the origin, so a probe based on it would look at the wrong place.
ui::Rect MenuRowOf(const ui::DashboardLayout& layout, ui::Pane pane) {
    for (const auto& row : ui::ComputeMenuRows(layout)) {
        if (row.pane == pane) return row.rect;
    }
    return {};
}

// Ready sessions in the viewer's registry for the life of the object.
struct RegisteredSessions {
    // The registry is shared by the process, so a session left in it would show up as a tab in
    // later tests. The destructor removes what the constructor added, also when an assertion
    // leaves the test early.
    explicit RegisteredSessions(std::initializer_list<std::pair<std::uint64_t, const char*>> sessions) {
        for (const auto& [id, label] : sessions) {
            auto session = std::make_shared<ViewerSession>();
            session->id = id;
            session->label = label;
            // Only ready sessions get a tab.
            session->ready.store(true);
            AddViewerSession(session);
            list.push_back(session);
        }
    }
    ~RegisteredSessions() {
        for (const auto& session : list) RemoveViewerSession(session.get());
    }
    // Open to the tests, which reach a session through it to change its socket or connect time.
    std::vector<std::shared_ptr<ViewerSession>> list;
};

// Each test gets a fresh 1080 by 720 root view on the dashboard, with an owner that records calls
// and three plain views for each of the sessions 7 and 9. The theme and the history are set up
// once and shared. Sessions 7 and 9 have views here but no tabs until a test registers them.
class VorlYNRootViewTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::ui::test::StartOffscreenUi();
        // The probes compare with the current palette, so the theme has to be fixed before
        // anything is painted.
        ui::SetMode(ui::ThemeMode::Dark);
        // Fixed times and a fixed code, so that the rendered pictures are the same on every run.
        const ConnectionHistory::Entry recent[] = {
            {L"2026-03-14 09:05", L"620481951", ConnectionHistory::kDirect, 754},
            {L"2026-03-14 08:40", L"483920117", ConnectionHistory::kViaServer, 0},
            {L"2026-03-13 17:20", L"192.168.1.20", ConnectionHistory::kIncomingDirect, 0},
        };
        const auto folder = platform::UserFolderPath(platform::UserFolder::AppSupport);
        ASSERT_TRUE(folder);
        // The file cannot be created in a folder that does not exist, and a first run may find
        // none.
        std::filesystem::create_directories(*folder);
        // The stream is a temporary: it is flushed and closed at the end of this statement, so
        // Load below reads the complete file.
        std::ofstream(*folder / ConnectionHistory::kFileName) << connectionhistory::FormatFile(recent);
        ConnectionHistory::Instance().Load();
        sessionauth::SetTemporaryAccessCodeForTesting("964864");
    }

    void SetUp() override {
        root_ = std::make_unique<VorlYNRootView>(nullptr);
        root_->SetFrame({0, 0, 1080, 720});
        // The view keeps using the owner after this call. owner_ is declared before root_ and so
        // is destroyed after it.
        root_->SetOwner(&owner_);
        root_->SetDeviceId("620481950");
        for (std::uint64_t id : {7u, 9u}) {
            auto& views = views_[id];
            for (auto& view : views) {
                view = std::make_unique<View>();
                root_->AddSubview(*view);
            }
            // The root is told of the views by plain pointer; views_ owns them. Index 0 is the
            // canvas, 1 the splash overlay and 2 the recovery overlay, and the tests below use the
            // same indexes.
            root_->Canvases()[id] = views[0].get();
            root_->SplashOverlays()[id] = views[1].get();
            root_->RecoveryOverlays()[id] = views[2].get();
        }
        // Entries put straight into the maps have no effect on frames and visibility until the
        // next layout.
        root_->Relayout();
    }

    void ShowPane(ui::Pane pane) {
        // Changing the state alone moves no native view; the Relayout that follows shows the new
        // pane's views and hides the others.
        root_->State().pane = pane;
        root_->Relayout();
    }

    test::RecordingOwner owner_;
    std::unique_ptr<VorlYNRootView> root_;
    std::map<std::uint64_t, std::array<std::unique_ptr<View>, 3>> views_;
};

TEST_F(VorlYNRootViewTest, StartsOnTheRemotePaneWithItsFieldsAndNoSessionView) {
    EXPECT_EQ(root_->ActiveTabId(), 0u);
    EXPECT_EQ(root_->State().pane, ui::Pane::Remote);
    // Nothing has been painted yet, and the strip's rectangles come from the paint.
    EXPECT_TRUE(root_->TabRects().empty());
    EXPECT_FALSE(root_->DialField().IsHidden());
    EXPECT_FALSE(root_->PinField().IsHidden());
    EXPECT_FALSE(root_->RecentScroll().IsHidden());
    EXPECT_TRUE(root_->HistoryScroll().IsHidden());
    EXPECT_TRUE(root_->SettingsCategories().IsHidden());
    for (const auto& [id, views] : views_) {
        for (const auto& view : views) EXPECT_TRUE(view->IsHidden()) << id;
    }
}

// What each tab shows: the dashboard none of the session views; a session tab its own canvas and overlays over
// the session area below the tab strip, nothing of any other session and no dashboard field.
TEST_F(VorlYNRootViewTest, RelayoutShowsOnlyTheActiveSessionsViewsOverTheSessionArea) {
    // The strip takes the top 46 points, and 720 - 46 = 674 are left for the session.
    const ViewRect area{0, 46, 1080, 674};
    // The sequence covers dashboard to session, session to session and back to the dashboard, so
    // views are both shown and hidden again.
    for (const std::uint64_t tab : {0u, 7u, 9u, 0u}) {
        root_->ShowTab(tab);
        EXPECT_EQ(root_->ActiveTabId(), tab);
        for (const auto& [id, views] : views_) {
            for (const auto& view : views) {
                EXPECT_EQ(view->IsHidden(), id != tab) << "tab " << tab << ", session " << id;
                if (id == tab) {
                    EXPECT_EQ(view->Frame(), area) << "tab " << tab;
                }
            }
        }
        EXPECT_EQ(root_->DialField().IsHidden(), tab != 0) << tab;
        EXPECT_EQ(root_->RecentScroll().IsHidden(), tab != 0) << tab;
    }
    // Showing the password swaps which of two fields PinField returns. Neither the swap nor the
    // tab change may bring a field up over a session, so both settings are tried on tab 7.
    root_->SetPinVisible(true);
    root_->ShowTab(7);
    EXPECT_TRUE(root_->PinField().IsHidden());
    root_->SetPinVisible(false);
    EXPECT_TRUE(root_->PinField().IsHidden());
}

TEST_F(VorlYNRootViewTest, SessionAreaFollowsTheViewSize) {
    root_->ShowTab(7);
    root_->SetFrame({0, 0, 800, 600});
    // The frames are checked after an explicit layout: 600 - 46 = 554 high and the full 800 wide.
    root_->Relayout();
    EXPECT_EQ(views_[7][0]->Frame(), (ViewRect{0, 46, 800, 554}));
    EXPECT_EQ(views_[7][2]->Frame(), (ViewRect{0, 46, 800, 554}));
}

TEST_F(VorlYNRootViewTest, ToastIsPlacedOverTheActiveSessionAndHiddenOnTheDashboard) {
    root_->ShowTab(9);
    root_->ShowSessionNotice("Clipboard sent");
    ASSERT_NE(root_->Toast(), nullptr);
    EXPECT_FALSE(root_->Toast()->IsHidden());
    const auto size = root_->Toast()->IntrinsicSize();
    // The width is the toast's own, so only the position is computed: centred and rounded to a
    // whole point, and 12 below the strip, 46 + 12 = 58. The height is 32.
    EXPECT_EQ(root_->Toast()->Frame(), (ViewRect{std::round((1080 - size.width) / 2), 58, size.width, 32}));
    root_->ShowTab(0);
    EXPECT_TRUE(root_->Toast()->IsHidden());
    // A notice given on the dashboard does not show up later on a session tab.
    root_->ShowSessionNotice("Copied");
    EXPECT_TRUE(root_->Toast()->IsHidden());
    root_->ShowTab(9);
    // Hidden here means that the dashboard notice was dropped and not merely held back until a
    // session tab opened.
    EXPECT_TRUE(root_->Toast()->IsHidden());
}

TEST_F(VorlYNRootViewTest, InstalledHostIsRemovedWithTheView) {
    {
        // The view is destroyed while still installed as the host. Its destructor has to take the
        // pointer back, or the viewer would go on calling a destroyed object.
        VorlYNRootView other(nullptr);
        viewer::SetSessionTabHost(&other);
        EXPECT_EQ(viewer::InstalledSessionTabHost(), &other);
    }
    EXPECT_EQ(viewer::InstalledSessionTabHost(), nullptr);
}

// With the card up (phases 1 to 4 and 6) the dashboard's fields give way; phase 5 (connected) leaves them.
TEST_F(VorlYNRootViewTest, ConnectCardHidesTheRemoteFields) {
    // Phase 5 between 4 and 6 makes the fields reappear and vanish again, and the final 0 shows
    // that they return when the card goes.
    for (const int phase : {1, 4, 5, 6, 0}) {
        root_->State().connectPhase = phase;
        root_->Relayout();
        // Phase 0 is no card and phase 5 is connected, so these two leave the fields visible.
        const bool card = phase != 0 && phase != 5;
        EXPECT_EQ(root_->DialField().IsHidden(), card) << phase;
        EXPECT_EQ(root_->RecentScroll().IsHidden(), card) << phase;
    }
}

TEST_F(VorlYNRootViewTest, DialFieldsSitInTheirFramesAndTheListsFillTheirAreas) {
    const ui::DashboardLayout L = root_->ComputedLayout();
    const ViewRect dial = root_->DialField().Frame();
    // Native frames are whole pixels.
    EXPECT_NEAR(dial.x, L.dialFieldFrame.left + 10, 1);
    // The field is set in by 10 on both sides, so it is 20 narrower than its frame.
    EXPECT_NEAR(dial.width, L.dialFieldFrame.Width() - 20, 1);
    // Only the vertical centre is compared, because the native field may be lower than the painted
    // frame around it.
    EXPECT_NEAR(dial.y + dial.height / 2, (L.dialFieldFrame.top + L.dialFieldFrame.bottom) / 2, 1);
    EXPECT_NEAR(root_->PinField().Frame().x, L.pinFieldFrame.left + 10, 1);
    EXPECT_EQ(root_->RecentScroll().Frame(),
              (ViewRect{L.recentListFrame.left, L.recentListFrame.top, L.recentListFrame.Width(),
                        L.recentListFrame.Height()}));
    for (const ui::Pane pane : {ui::Pane::History, ui::Pane::Devices}) {
        ShowPane(pane);
        // The cast gives both branches the common base type, so that one reference can name either
        // list.
        platform::ui::Widget& list = pane == ui::Pane::History ? static_cast<platform::ui::Widget&>(root_->HistoryScroll())
                                                               : root_->DevicesScroll();
        EXPECT_FALSE(list.IsHidden());
        EXPECT_EQ(list.Frame(), (ViewRect{L.listArea.left, L.listArea.top, L.listArea.Width(), L.listArea.Height()}));
        EXPECT_TRUE(root_->DialField().IsHidden());
    }
    // The three entries written to the history file by the suite's setup.
    EXPECT_EQ(root_->HistoryList().RowCount(), 3);
}

// Each pane marks its row in the navigation column and paints its own controls; the native views of the pane
// show. Probes at the layout's rectangles of a full render.
TEST_F(VorlYNRootViewTest, EveryPaneRendersItsRowAndItsControls) {
    // Taken once, on the Remote pane, and used for the probes of every pane. The test therefore
    // relies on these rectangles staying put when the pane changes.
    const ui::DashboardLayout L = root_->ComputedLayout();
    const auto& palette = ui::P();
    // A probe runs after its pane was laid out and rendered, so it may check native views as well
    // as the picture.
    const struct {
        ui::Pane pane;
        std::function<void(const QImage&)> probe;
    } cases[] = {
        {ui::Pane::Remote,
         [&](const QImage& image) {
             EXPECT_TRUE(Near(image, Centre(L.connectButton).x - 30, Centre(L.connectButton).y, palette[ui::kAccent]));
             // Disconnect is greyed without an active session.
             EXPECT_TRUE(Near(image, L.disconnectButton.left + 6, Centre(L.disconnectButton).y, palette[ui::kInset]));
             EXPECT_TRUE(Near(image, L.dialFieldFrame.left + 4, Centre(L.dialFieldFrame).y, palette[ui::kInset]));
         }},
        {ui::Pane::History,
         [&](const QImage& image) {
             // The history list, a native view, shows its rows: the "Direct" dot of the newest.
             const ui::Rect firstRow{L.listArea.left, L.listArea.top, L.listArea.right, L.listArea.top + 54};
             // The first 54 points of the list are its newest row, the one direct connection to
             // 620481951.
             EXPECT_GT(CountNear(image, firstRow, ConnectionHistory::OutcomeColor(ConnectionHistory::kDirect)), 5);
         }},
        {ui::Pane::Activity,
         [&](const QImage& image) {
             EXPECT_TRUE(Near(image, Centre(L.listArea).x, Centre(L.listArea).y, palette[ui::kSurface]));
         }},
        {ui::Pane::Settings,
         [&](const QImage& image) {
             EXPECT_FALSE(root_->SettingsCategories().IsHidden());
             // The categories control lines up with the left edge of the layout's settings tab.
             EXPECT_EQ(root_->SettingsCategories().Frame().x, L.settingsTab.left);
             // General: the network profile dropdown, the band above it repainted in the window's colour.
             EXPECT_TRUE(Near(image, L.networkProfileButton.left + 3, Centre(L.networkProfileButton).y,
                              palette[ui::kInset]));
             // Two points in from the corner of the content area, where the repainted band has
             // nothing else on it.
             EXPECT_TRUE(Near(image, L.content.left + 2, L.content.top + 2, palette[ui::kBg]));
         }},
        {ui::Pane::Meetings,
         [&](const QImage& image) {
             EXPECT_TRUE(Near(image, L.newMeetingButton.left + 8, Centre(L.newMeetingButton).y, palette[ui::kAccent]));
             EXPECT_FALSE(root_->MeetingCodeField().IsHidden());
         }},
        {ui::Pane::Devices,
         [&](const QImage& image) {
             EXPECT_TRUE(Near(image, L.addDeviceButton.left + 3, Centre(L.addDeviceButton).y, palette[ui::kAccent]));
             // The empty list paints nothing over its box.
             EXPECT_EQ(CountNear(image, {L.listArea.left, L.listArea.top, L.listArea.right, L.listArea.top + 3},
                                 0xFFFFFF), 0);
             // No device selected: Remove is greyed.
             EXPECT_TRUE(Near(image, L.removeDeviceButton.left + 6, Centre(L.removeDeviceButton).y, palette[ui::kInset]));
         }},
        {ui::Pane::Permissions,
         [&](const QImage& image) {
             // A square of 22 points, 12 in from the row's top left corner, which holds the row's
             // symbol.
             const ui::Rect symbol{L.accessibilityRow.left + 12, L.accessibilityRow.top + 12,
                                   L.accessibilityRow.left + 34, L.accessibilityRow.top + 34};
             EXPECT_GT(CountNear(image, symbol, palette[ui::kSuccess]), 5);
         }},
        {ui::Pane::Calls, [](const QImage&) {}},
        {ui::Pane::Company, [](const QImage&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pane));
        ShowPane(c.pane);
        const QImage image = Render(*root_);
        // The probes use layout points as pixel positions, which only works when the picture has
        // one pixel for each point.
        ASSERT_EQ(image.width(), 1080);
        const ui::Rect row = MenuRowOf(L, c.pane);
        // The marked row has a narrow accent bar at its left edge and the surface colour beside
        // it. The second probe sits 2 below the top, away from the row's text.
        EXPECT_TRUE(Near(image, row.left + 3, (row.top + row.bottom) / 2, palette[ui::kAccent]));  // the accent bar
        EXPECT_TRUE(Near(image, row.left + 8, row.top + 2, palette[ui::kSurface]));
        const ui::Rect remote = MenuRowOf(L, ui::Pane::Remote);
        if (c.pane != ui::Pane::Remote) {
            // Only one row may be marked, so on the other panes the Remote row must not have the
            // selection's fill.
            EXPECT_FALSE(Near(image, remote.left + 8, remote.top + 2, palette[ui::kSurface]));
        }
        EXPECT_TRUE(Near(image, 750, 20, palette[ui::kBg]));  // the tab strip, between "+" and the account button
        c.probe(image);
    }
}

// The Remote pane as the README shows it. With VORLYN_ROOT_VIEW_SCREENSHOT naming a PNG path the render is written
// there (VORLYN_ROOT_VIEW_SCREENSHOT=$PWD/docs/pictures/dashboard.png).
TEST_F(VorlYNRootViewTest, RemotePaneRender) {
    root_->SetOnline(true);
    root_->DialField().SetText("483 920 117");
    root_->SetStatusLine("Ready. Share your ID and access code to be helped.");
    root_->Relayout();
    const QImage image = Render(*root_);
    // Unset and empty both mean that no picture is written. The checks below run either way.
    if (const char* path = std::getenv("VORLYN_ROOT_VIEW_SCREENSHOT"); path != nullptr && *path != '\0') {
        EXPECT_TRUE(image.save(path)) << path;
    }
    const ui::DashboardLayout L = root_->ComputedLayout();
    EXPECT_GT(CountNear(image, L.recentListFrame, ConnectionHistory::OutcomeColor(ConnectionHistory::kDirect)), 5);  // the recent list's newest row
    // The status line is looked for in a band 20 high, starting 4 below the card and set in by 16
    // on both sides. Any dim text pixel in it is enough.
    EXPECT_GT(CountNear(image, {L.remoteCard.left + 16, L.remoteCard.bottom + 4, L.remoteCard.right - 16,
                                L.remoteCard.bottom + 24},
                        ui::P()[ui::kTextDim]),
              0);  // the status line
}

// Two session tabs: the strip paints both, the selected one framed, the "+" after them; the session's buttons
// replace the dashboard, whose navigation column is gone.
TEST_F(VorlYNRootViewTest, TwoSessionTabsRenderInTheStrip) {
    // Registered before the render, because the strip is painted from the viewer's registry.
    RegisteredSessions sessions{{7, "Office PC"}, {9, "483920117"}};
    root_->ShowTab(9);
    const QImage image = Render(*root_);
    const auto rects = root_->TabRects();
    // Two sessions in the order of registration, then the new tab button, which has an ID of its
    // own.
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0].id, 7u);
    EXPECT_EQ(rects[1].id, 9u);
    EXPECT_EQ(rects[2].id, ui::kNewTabId);
    EXPECT_TRUE(rects[0].closable);
    const auto& palette = ui::P();
    // Three points below the tab's top edge, above the title text, so the fill itself is probed.
    EXPECT_TRUE(Near(image, Centre(rects[1].rect).x, rects[1].rect.top + 3, palette[ui::kSurface]));  // selected
    EXPECT_TRUE(Near(image, Centre(rects[0].rect).x, rects[0].rect.top + 3, palette[ui::kBg]));
    const ui::DashboardLayout L = root_->ComputedLayout();
    const ui::Rect remote = MenuRowOf(L, ui::Pane::Remote);
    // On a session tab the navigation column is not painted, so the place of its Remote row lacks
    // the selection's fill.
    EXPECT_FALSE(Near(image, remote.left + 8, remote.top + 2, palette[ui::kSurface]));
    const ui::Rect menu = ui::SessionMenuRect(1080, false, "");
    int ink = 0;
    // Counts the pixels along the button's middle line that differ from the background. What
    // exactly is drawn is left open.
    for (int x = int(menu.left); x < int(menu.right); ++x) ink += Near(image, x, Centre(menu).y, palette[ui::kBg]) ? 0 : 1;
    EXPECT_GT(ink, 0);  // the session menu button
}

// Records the region of every paint.
class PaintRecordingRoot : public VorlYNRootView {
public:
    PaintRecordingRoot() : VorlYNRootView(nullptr) {}
    // Notes the region first and then paints as usual, so PaintedTabs and the picture stay as they
    // would be without the recording.
    void Draw(ViewRect dirty) override {
        paints.push_back(dirty);
        VorlYNRootView::Draw(dirty);
    }
    std::vector<ViewRect> paints;
};

TEST_F(VorlYNRootViewTest, TheOnceASecondRefreshRepaintsOnlyTheStripWithTheCurrentTime) {
    RegisteredSessions sessions{{7, "Office PC"}};
    ViewerSession& session = *sessions.list[0];
    // A session with socket -1 counts as not connected; 12 is just a number that makes it count as
    // connected.
    session.socket.store(12);
    // The connect time is in milliseconds of the steady clock, hence the division of the
    // nanoseconds by a million.
    const std::int64_t nowMs = platform::SteadyNanoseconds() / 1'000'000;
    session.connectedAtMs.store(nowMs - 3'000);
    PaintRecordingRoot root;
    root.SetFrame({0, 0, 1080, 720});
    root.native()->show();
    // The window has to be exposed, since a widget that is not shown gets no paint events and
    // nothing would be recorded.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.native()));
    root.ShowTab(7);
    // ShowTab only asks for a repaint; handling the pending events carries it out.
    QCoreApplication::processEvents();
    ASSERT_EQ(root.PaintedTabs().size(), 1u);
    // Three seconds read as 00:03. Only "00:0" is compared, so a slow run passes as long as fewer
    // than ten seconds show.
    EXPECT_NE(root.PaintedTabs()[0].title.find(" \xC2\xB7 00:0"), std::string::npos);
    // Forgets the paints of showing the window and the tab, so that only those of the refresh are
    // counted.
    root.paints.clear();

    // 80 seconds are 01:20, and the match on "01:2" leaves almost ten seconds of slack. Moving the
    // connect time back replaces waiting.
    session.connectedAtMs.store(nowMs - 80'000);  // eighty seconds into the session
    root.RefreshTabStrip();
    QCoreApplication::processEvents();
    // Exactly one paint, over the full width but only as high as the strip. A larger region would
    // repaint the session below it each second.
    ASSERT_EQ(root.paints.size(), 1u);
    EXPECT_EQ(root.paints[0].y, 0);
    EXPECT_EQ(root.paints[0].width, 1080);
    // Paint regions are whole pixels, so a fractional strip height is rounded up.
    EXPECT_EQ(root.paints[0].height, std::ceil(ui::TabStripHeight()));
    ASSERT_EQ(root.PaintedTabs().size(), 1u);
    EXPECT_NE(root.PaintedTabs()[0].title.find(" \xC2\xB7 01:2"), std::string::npos) << root.PaintedTabs()[0].title;

    root.ShowTab(0);  // on the dashboard no tab shows a time
    QCoreApplication::processEvents();
    root.paints.clear();
    root.RefreshTabStrip();
    QCoreApplication::processEvents();
    EXPECT_TRUE(root.paints.empty());
    root.native()->hide();
}

TEST(TabInfosForTest, TitlesAreCleanedTimedAndOnlyForReadySessions) {
    // A socket of -1 stands for not connected, and the connect time is in milliseconds on the same
    // scale as the time given to TabInfosFor.
    auto make = [](std::uint64_t id, const char* label, bool ready, int socket, std::int64_t connectedAt) {
        auto session = std::make_shared<ViewerSession>();
        session->id = id;
        session->label = label;
        session->ready.store(ready);
        session->socket.store(socket);
        session->connectedAtMs.store(connectedAt);
        return session;
    };
    // The first label is split into two literals because a c straight after \xAE would be read as
    // another hex digit. The direction override, the escape character and the newline are dropped
    // from the title, while the printable "[2J" after the escape stays.
    const std::vector<std::shared_ptr<ViewerSession>> sessions = {
        make(1, "Evil\xE2\x80\xAE" "cod.exe\x1B[2J\n", true, -1, 0),
        make(2, "pending", false, -1, 0),
        make(3, "Office", true, 12, 1000),
        make(4, "Laptop", true, 13, 1000),
    };
    // The arguments are the sessions, the selected tab and the current time. From 1000 to 66000
    // milliseconds are 65 seconds, shown as 01:05.
    const auto tabs = TabInfosFor(sessions, 3, 1000 + 65'000);
    // The pending session gets no tab, so the later ones move up: tabs[1] is session 3 and tabs[2]
    // is session 4.
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[0].title, "Evilcod.exe[2J");
    EXPECT_FALSE(tabs[0].connected);
    EXPECT_TRUE(tabs[0].closable);
    EXPECT_EQ(tabs[1].title, "Office \xC2\xB7 01:05");
    EXPECT_TRUE(tabs[1].connected);
    EXPECT_EQ(tabs[2].title, "Laptop");  // not selected: no time
    // 75 * 60 + 12 = 4512 seconds. The minutes run on past 59 instead of turning into hours.
    EXPECT_EQ(TabInfosFor(sessions, 3, 1000 + (75 * 60 + 12) * 1000)[1].title, "Office \xC2\xB7 75:12");
}

// What a click at a point hands to the owner, through the view's own mouse handling.
TEST_F(VorlYNRootViewTest, ClicksReachTheOwnerAsHitCodes) {
    // Computed for the fixture's initial state; the click points of all cases come from it,
    // whichever pane a case sets.
    const ui::DashboardLayout L = root_->ComputedLayout();
    // An empty call list means that the click must reach nobody. With the connect card up, in
    // phase 3, a click on the navigation column is such a case, while the card's own button still
    // answers.
    const struct {
        const char* what;
        ui::Pane pane;
        int connectPhase;
        ui::Point point;
        Calls calls;
    } cases[] = {
        {"menu row", ui::Pane::Remote, 0, Centre(MenuRowOf(L, ui::Pane::History)), {"pane 1"}},
        {"connect", ui::Pane::Remote, 0, Centre(L.connectButton), {"activate 6"}},
        {"show password", ui::Pane::Remote, 0, Centre(L.pinShowButton), {"activate 7"}},
        {"copy ID", ui::Pane::Remote, 0, Centre(L.copyIdButton), {"activate 3"}},
        {"account", ui::Pane::Remote, 0, Centre(L.loginButton), {"activate 2"}},
        {"background", ui::Pane::Remote, 0, {L.content.right - 4, L.content.bottom - 4}, {}},
        {"add device", ui::Pane::Devices, 0, Centre(L.addDeviceButton), {"activate 11"}},
        {"permissions tab", ui::Pane::Settings, 0, Centre(L.permissionsTab), {"activate 47"}},
        {"clear history", ui::Pane::History, 0, Centre(L.clearHistoryButton), {"activate 10"}},
        {"card covers the column", ui::Pane::Remote, 3, Centre(MenuRowOf(L, ui::Pane::History)), {}},
        {"card's button", ui::Pane::Remote, 3, Centre(ui::ConnectCardButtonRect(L)), {"activate 34"}},
    };
    for (const auto& c : cases) {
        // The state is set without a Relayout, so the cases also show that a click is judged by
        // the state at that moment and not by the last layout.
        root_->State().pane = c.pane;
        root_->State().connectPhase = c.connectPhase;
        owner_.calls.clear();
        root_->MouseDown(At(c.point));
        EXPECT_EQ(owner_.calls, c.calls) << c.what;
    }
}

TEST_F(VorlYNRootViewTest, TabClicksSelectCloseAndOpenANewTab) {
    RegisteredSessions sessions{{7, "Office PC"}, {9, "Laptop"}};
    root_->ShowTab(7);
    Render(*root_);  // the strip's rectangles come from the paint
    const auto rects = root_->TabRects();
    ASSERT_EQ(rects.size(), 3u);
    // The close box lies within its tab, so a click there must give the close request alone and
    // not a selection as well. It works the same on the active tab 7 and on the other one.
    const struct {
        ui::Point point;
        Calls calls;
    } cases[] = {
        {Centre(rects[1].rect), {"tab 9"}},
        {Centre(rects[1].closeRect), {"tab 9 close"}},
        {Centre(rects[0].closeRect), {"tab 7 close"}},
        {Centre(rects[2].rect), {"tab " + std::to_string(ui::kNewTabId)}},
        // Below the strip on a session tab the session's own views take the events.
        {{500, 400}, {}},
    };
    // The owner only records, so tab 7 stays active throughout and the cases do not affect each
    // other.
    for (const auto& c : cases) {
        owner_.calls.clear();
        root_->MouseDown(At(c.point));
        EXPECT_EQ(owner_.calls, c.calls) << c.point.x << "," << c.point.y;
    }
}

TEST_F(VorlYNRootViewTest, HoverFollowsThePointerAndLeavesTheTabOnExit) {
    const ui::DashboardLayout L = root_->ComputedLayout();
    // Without a paint there would be no tab rectangles to hover over.
    Render(*root_);
    root_->MouseMoved(At(Centre(L.connectButton), 0));
    EXPECT_EQ(root_->Hot(), ui::Connect);
    EXPECT_EQ(root_->HotTabId(), ui::kNoTabId);
    // The new tab button is the last rectangle, here also the only one, as no session is
    // registered.
    root_->MouseMoved(At(Centre(root_->TabRects().back().rect), 0));
    EXPECT_EQ(root_->HotTabId(), ui::kNewTabId);
    root_->MouseExited(At({0, 0}, 0));
    EXPECT_EQ(root_->Hot(), ui::kHitNone);
    // Leaving the view clears the hit code but keeps the tab ID; the next move away from the strip
    // resets it.
    EXPECT_EQ(root_->HotTabId(), ui::kNewTabId);
    root_->MouseMoved(At(Centre(MenuRowOf(L, ui::Pane::Devices)), 0));
    // Menu rows have codes counted up from a base by the pane's number, so a code tells which row
    // is hovered.
    EXPECT_EQ(root_->Hot(), ui::kHitMenuRowBase + static_cast<int>(ui::Pane::Devices));
    EXPECT_EQ(root_->HotTabId(), ui::kNoTabId);
}

TEST_F(VorlYNRootViewTest, SettingsScrollStopsAtBothEndsAndOtherPanesPassTheWheelOn) {
    ShowPane(ui::Pane::Settings);
    root_->SetSettingsCategory(2);  // Meetings: camera, microphone and preview run past the window's bottom
    const ui::DashboardLayout L = root_->ComputedLayout();
    // The furthest scroll position is the part of the content that does not fit, plus a margin of
    // 40, and not below 0. Content 900 high in an area of 600 would give 340.
    const double limit = std::max(L.settingsContentHeight - L.content.Height() + 40, 0.0);
    // With a limit of 0 the checks below would pass without any scrolling.
    ASSERT_GT(limit, 0);
    platform::ui::ScrollEvent wheel;
    // A negative delta moves the content up, so the scroll position grows by 100, or stops at the
    // limit if that is smaller.
    wheel.deltaY = -100;
    EXPECT_TRUE(root_->ScrollWheel(wheel));
    EXPECT_EQ(root_->State().settingsScrollY, std::min(100.0, limit));
    // Far more than the content's height in each direction, to run into both ends.
    wheel.deltaY = -100000;
    root_->ScrollWheel(wheel);
    EXPECT_EQ(root_->State().settingsScrollY, limit);
    wheel.deltaY = 100000;
    root_->ScrollWheel(wheel);
    EXPECT_EQ(root_->State().settingsScrollY, 0);
    ShowPane(ui::Pane::History);
    // False tells the caller that the event was not used. On History the list has its own scroll
    // view.
    EXPECT_FALSE(root_->ScrollWheel(wheel));
}

TEST_F(VorlYNRootViewTest, ChoosingASettingsCategoryStartsAtTheTop) {
    ShowPane(ui::Pane::Settings);
    // Written straight into the state to stand for a page scrolled by 80; the choice of a category
    // has to undo it, or the new one would open partly out of sight.
    root_->State().settingsScrollY = 80;
    root_->SetSettingsCategory(2);
    EXPECT_EQ(root_->State().settingsCategory, 2);
    EXPECT_EQ(root_->State().settingsScrollY, 0);
    // The control follows a choice made in code, not only a click on it.
    EXPECT_EQ(root_->SettingsCategories().SelectedSegment(), 2);
    // The recording controls belong to General only.
    EXPECT_TRUE(root_->RecordingFolderButton().IsHidden());
    root_->SetSettingsCategory(0);
    EXPECT_FALSE(root_->RecordingFolderButton().IsHidden());
}

// The Updates category's three controls as the updater's state sets them: titles, which are enabled, and the action
// button shown only while something is offered, downloading, ready or installing.
TEST_F(VorlYNRootViewTest, UpdateControlsFollowTheUpdaterState) {
    using Step = ui::UpdateStep;
    // One updater status and the title, enabled flag and visibility expected of the three
    // controls. The action button has a title even where it is hidden.
    struct Case {
        ui::UpdaterStatus status;
        const char* checkTitle;
        bool checkEnabled;
        const char* automaticTitle;
        bool automaticEnabled;
        const char* actionTitle;
        bool actionEnabled;
        bool actionShown;
    };
    // Fields that a case does not name keep their defaults, which include automatic checks
    // switched on. Checking, downloading and installing block a new check. A failed download
    // offers no action but allows a check, which is the way to try again. Managed by IT overrides
    // the install title: the button shows but is disabled.
    const Case cases[] = {
        {{.step = Step::Idle}, "Check for updates", true, "Automatic updates: On", true, "Download update", false,
         false},
        {{.step = Step::Checking, .automaticEnabled = false}, "Checking\xE2\x80\xA6", false,
         "Automatic updates: Off", true, "Download update", false, false},
        {{.step = Step::UpdateAvailable}, "Check for updates", true, "Automatic updates: On", true, "Download update",
         true, true},
        {{.step = Step::Downloading}, "Check for updates", false, "Automatic updates: On", true,
         "Downloading\xE2\x80\xA6", false, true},
        {{.step = Step::ReadyToInstall, .automaticManaged = true}, "Check for updates", true,
         "Automatic updates: On", false, "Install update\xE2\x80\xA6", true, true},
        {{.step = Step::Installing}, "Check for updates", false, "Automatic updates: On", true,
         "Installing\xE2\x80\xA6", false, true},
        {{.step = Step::DownloadFailed}, "Check for updates", true, "Automatic updates: On", true, "Download update",
         false, false},
        {{.step = Step::ReadyToInstall, .managedByIT = true}, "Check for updates", true, "Automatic updates: On",
         false, "Managed by IT", false, true},
    };
    ui::UpdaterStatus status;
    // The view asks this source at layout, and the lambda refers to the local status. Assigning a
    // new value and calling Relayout is therefore enough for each case.
    root_->SetUpdaterStatusSource([&status] { return status; });
    ShowPane(ui::Pane::Settings);
    root_->SetSettingsCategory(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.actionTitle);
        status = c.status;
        root_->Relayout();
        EXPECT_EQ(root_->CheckUpdatesButton().Title(), c.checkTitle);
        EXPECT_EQ(root_->CheckUpdatesButton().IsEnabled(), c.checkEnabled);
        EXPECT_FALSE(root_->CheckUpdatesButton().IsHidden());
        EXPECT_EQ(root_->AutomaticUpdatesButton().Title(), c.automaticTitle);
        // The title says On or Off and the check mark has to agree with it, also while a policy
        // disables the button.
        EXPECT_EQ(root_->AutomaticUpdatesButton().IsChecked(), c.status.automaticEnabled);
        EXPECT_EQ(root_->AutomaticUpdatesButton().IsEnabled(), c.automaticEnabled);
        // The spoken label stays the same in all cases, since the state is already given by the
        // check mark.
        EXPECT_EQ(root_->AutomaticUpdatesButton().AccessibilityLabel(), "Automatic update checks");
        EXPECT_EQ(root_->UpdateActionButton().Title(), c.actionTitle);
        EXPECT_EQ(root_->UpdateActionButton().IsEnabled(), c.actionEnabled);
        EXPECT_EQ(root_->UpdateActionButton().IsHidden(), !c.actionShown);
    }
    // Other categories and panes place none of them.
    root_->SetSettingsCategory(0);
    EXPECT_TRUE(root_->CheckUpdatesButton().IsHidden());
    EXPECT_TRUE(root_->UpdateActionButton().IsHidden());
    // Category 3 is chosen again before the pane changes, so the controls are hidden because of
    // the pane and not because of the category.
    root_->SetSettingsCategory(3);
    ShowPane(ui::Pane::Remote);
    EXPECT_TRUE(root_->AutomaticUpdatesButton().IsHidden());
    EXPECT_TRUE(root_->UpdateActionButton().IsHidden());
}

// The Updates category with a verified download waiting and the tab strip's badge, as the README shows it. With
// VORLYN_UPDATE_SCREENSHOT naming a PNG path the render is written there.
TEST_F(VorlYNRootViewTest, UpdateReadyRender) {
    root_->SetOnline(true);
    root_->SetUpdaterStatusSource([] { return ui::UpdaterStatus{.step = ui::UpdateStep::ReadyToInstall}; });
    root_->SetStatusLine("Download verified. Choose Install update when you are ready.");
    ShowPane(ui::Pane::Settings);
    root_->SetSettingsCategory(3);
    // The picture before the badge. Nothing but the badge's version changes between the two
    // renders, so differences in the badge's rectangle come from it.
    const QImage without = Render(*root_);
    root_->State().updateBadgeVersion = "2.4.1";
    // The badge takes part in the layout, so the state change needs a Relayout before the second
    // render.
    root_->Relayout();
    const QImage image = Render(*root_);
    if (const char* path = std::getenv("VORLYN_UPDATE_SCREENSHOT"); path != nullptr && *path != '\0') {
        EXPECT_TRUE(image.save(path)) << path;
    }
    // The arguments have to match what the view is showing, here a width of 1080, or the
    // comparison would look beside the badge.
    const ui::Rect badge = ui::UpdateBadgeRect(1080, false, false, "");
    int changed = 0;
    for (int y = int(badge.top); y < int(badge.bottom); ++y) {
        for (int x = int(badge.left); x < int(badge.right); ++x) changed += image.pixel(x, y) != without.pixel(x, y);
    }
    // Asks for more than a quarter of the rectangle: one of 100 by 20 would need over 500 changed
    // pixels. A few differing pixels at an edge are not enough.
    EXPECT_GT(changed, int(badge.Width() * badge.Height() / 4)) << "the badge is painted in the tab strip";
    EXPECT_FALSE(root_->UpdateActionButton().IsHidden());
}

// A native Settings control whose top is scrolled into the sub-tab band hides though part of it would still fit.
TEST_F(VorlYNRootViewTest, SettingsControlsScrolledUnderTheSubTabsHide) {
    ShowPane(ui::Pane::Settings);
    // The layout at scroll position 0, from which the distance to the band is measured.
    const ui::DashboardLayout top = root_->ComputedLayout();
    ASSERT_FALSE(root_->RecordingFolderButton().IsHidden());
    // The sub-tab band ends 56 below the top of the content. This scroll puts the button's top at
    // 55, one point inside the band, so nearly all of the button is still clear of it.
    root_->State().settingsScrollY = top.recordingFolderFrame.top - (top.content.top + 56) + 1;
    root_->Relayout();
    EXPECT_TRUE(root_->RecordingFolderButton().IsHidden());
    // The second button remains visible, so controls hide one by one and not as a group.
    EXPECT_FALSE(root_->RecordingAskButton().IsHidden());
}

TEST_F(VorlYNRootViewTest, BothPasswordFieldsActAsOne) {
    root_->SetPinValue("s3cret");
    EXPECT_EQ(root_->PinValue(), "s3cret");
    EXPECT_FALSE(root_->PinField().IsHidden());
    // Remembers the field that hides its text, because PinField returns the other one after the
    // switch.
    platform::ui::TextField* secure = &root_->PinField();
    root_->SetPinVisible(true);
    EXPECT_NE(&root_->PinField(), secure);
    // The switch carries the text over, so the password need not be typed again.
    EXPECT_EQ(root_->PinValue(), "s3cret");
    EXPECT_FALSE(root_->PinField().IsHidden());
    EXPECT_TRUE(secure->IsHidden());
    // Clearing has to reach both fields. If the hidden one kept its text, switching back would
    // bring "s3cret" up again.
    root_->SetPinValue("");
    EXPECT_EQ(root_->PinValue(), "");
    root_->SetPinVisible(false);
    EXPECT_EQ(root_->PinValue(), "");
}

}  // namespace
}  // namespace vorlyn::app
