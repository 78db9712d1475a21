// The session banner's window on Qt's offscreen platform: placement, the pixels at the bar's
// geometry, the two lines drawn whole, and the controls. The controls sit at the bar's right end.

#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "host/overlays/session_banner.h"
#include "host/overlays/window/session_banner_window.h"
#include "platform/ui/draw/fonts.h"
#include "platform/ui/screens.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/support/log_capture.h"

namespace vorlyn::sessionbanner {
namespace {

// Pixels are compared with these exactly, so the sample points have to lie inside flat areas, away
// from text and smoothed edges.
const QColor kBarFill(28, 29, 33);
const QColor kLiveDot(255, 69, 58);
const QColor kDisconnect(180, 38, 30);
const QColor kDisconnectArmed(210, 50, 40);

class SessionBannerWindowTest : public testing::Test {
protected:
    void SetUp() override {
        // Qt has to be running before the banner can make a widget. The short wait at the end lets
        // events already queued run before the test begins.
        platform::ui::test::StartOffscreenUi();
        banner_ = std::make_shared<SessionBannerWindow>();
        SetBannerDisplay(banner_);
        QTest::qWait(10);
    }
    void TearDown() override {
        // The viewer list outlives the fixture, so viewers a test left behind are removed here.
        // The window closes through the event loop, so it is waited for before the display is
        // taken away.
        for (const auto& viewer : ConnectedViewers()) ViewerDisconnected(viewer.socket);
        EXPECT_TRUE(QTest::qWaitFor([&] { return banner_->Window() == nullptr; }, 5000));
        SetBannerDisplay(nullptr);
    }

    bool WaitForBar() {
        // The bar is created later than the viewer's connection, so tests wait here before they
        // touch the window or the view, which may be null until then.
        return QTest::qWaitFor([&] { return banner_->Window() != nullptr && banner_->Window()->IsVisible(); }, 5000);
    }

    // The bar as shown, once it has drawn the state asked for.
    QImage Render() {
        // Runs the event loop long enough for a pending repaint, as state changes reach the view
        // with a delay.
        QTest::qWait(30);
        return banner_->Window()->native()->grab().toImage();
    }

    // The bar's width; the controls are placed from its right end.
    double Right() { return banner_->Window()->Frame().width; }

    // Takes coordinates within the view and cuts them to whole pixels. The wait afterwards lets
    // the click's effects, such as a move or a resize, happen before the caller looks.
    void Click(double x, double y) {
        QTest::mouseClick(banner_->View()->native(), Qt::LeftButton, {},
                          QPoint(static_cast<int>(x), static_cast<int>(y)));
        QTest::qWait(20);
    }

    platform::ui::ViewRect Visible() { return platform::ui::MainScreenVisibleFrame().value(); }

    std::shared_ptr<SessionBannerWindow> banner_;
};

TEST_F(SessionBannerWindowTest, OneViewerShowsTheBarCentredAtTheTop) {
    test::LogCapture log;
    ViewerConnected(40, "Ann - Acme", true);
    ASSERT_TRUE(WaitForBar());
    const platform::ui::ViewRect visible = Visible();
    EXPECT_EQ(banner_->View()->title, "Someone is viewing this screen");
    EXPECT_EQ(banner_->View()->sub, "Ann - Acme  \u00B7  view only");
    const double width = Right();
    EXPECT_GE(width, kBannerWidth);
    // The bar is centred at whatever width its text needs, with its top 8 below the visible area's
    // top and a height of 44.
    EXPECT_EQ(banner_->Window()->Frame(),
              (platform::ui::ViewRect{visible.x + visible.width / 2 - width / 2, visible.y + 8, width, 44}));

    const QImage image = Render();
    ASSERT_EQ(image.size(), QSize(static_cast<int>(width), 44));
    // The width depends on the text, so the controls are sampled by their distance from the right
    // edge; the dot is near the left end and keeps a fixed column.
    const int right = image.width();
    EXPECT_EQ(image.pixelColor(right - 206, 22), kBarFill) << "between the text and Chat";
    EXPECT_EQ(image.pixelColor(47, 22), kLiveDot);
    EXPECT_EQ(image.pixelColor(right - 124, 20), kDisconnect);
    EXPECT_EQ(image.pixelColor(right - 38, 22), kBarFill) << "between Disconnect and Collapse";
    EXPECT_NE(image.pixelColor(right - 22, 22), kBarFill) << "the collapse dash";
    EXPECT_TRUE(log.Contains("[BANNER] Viewer connected - session bar window"));
}

// The rightmost column left of `end` with anything but the bar's fill in rows [top, bottom); -1 for none.
int LastInkColumn(const QImage& image, int start, int end, int top, int bottom) {
    for (int x = std::min(end, image.width()) - 1; x >= start; --x) {
        for (int y = top; y < bottom; ++y) {
            // The comparison is exact, so even a faintly smoothed edge of a letter counts as ink.
            if (image.pixelColor(x, y) != kBarFill) return x;
        }
    }
    return -1;
}

// Covers a short line, the wording for several viewers and a name too long for the widest bar, and
// checks both the measured text and the pixels drawn.
TEST_F(SessionBannerWindowTest, TheBarWidensUntilBothLinesShowWhole) {
    const std::string longName(90, 'W');
    struct Case {
        int viewers;
        std::string name;
        bool subWhole;  // false: the sub-line is cut at the widest bar
    };
    for (const Case& c : {Case{1, "Ann - Acme", true}, Case{3, "Ann", true}, Case{1, longName, false}}) {
        SCOPED_TRACE(c.name);
        // Sockets count up from 60. With three viewers the sub-line is the fixed text for a
        // running session, so the name does not matter to its width.
        for (int i = 0; i < c.viewers; ++i) ViewerConnected(60 + i, c.name, true);
        ASSERT_TRUE(WaitForBar());
        const SessionBannerView& view = *banner_->View();
        // The window can be up before the view has taken in the last viewer, so the measurements
        // wait until its title matches the current list.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ChooseText(ConnectedViewers())->title == view.title; }, 5000));
        const double titleWidth = platform::ui::MeasureTextWidth(SessionBannerView::TitleFont(), view.title);
        const double subWidth = platform::ui::MeasureTextWidth(SessionBannerView::SubFont(), view.sub);
        const platform::ui::RectF title = view.TitleBox();
        const platform::ui::RectF sub = view.SubBox();
        EXPECT_LE(titleWidth, title.width);
        // Checked in both directions: the short lines have to fit and the long name must not,
        // which proves that the last case really reaches the limit.
        EXPECT_EQ(subWidth <= sub.width, c.subWhole);
        EXPECT_LE(Right(), kBannerMaxWidth);
        if (!c.subWhole) EXPECT_EQ(Right(), kBannerMaxWidth);

        // What is drawn reaches the end of the whole line and stays clear of Chat.
        const QImage image = Render();
        // Chat begins 203 from the right edge and the text starts at about column 58. Rows 5 to 23
        // hold the title and rows 24 to 39 the sub-line, so each is scanned on its own.
        const int chat = image.width() - 203;
        const int titleInk = LastInkColumn(image, 58, chat, 5, 24);
        // Ink may end up to 3 pixels short of the measured width, since a letter's advance
        // includes blank space at its side. A line cut short would end much earlier.
        EXPECT_GE(titleInk, static_cast<int>(title.x + titleWidth) - 3);
        EXPECT_LT(titleInk, chat - 4);
        const int subInk = LastInkColumn(image, 58, chat, 24, 40);
        if (c.subWhole) EXPECT_GE(subInk, static_cast<int>(sub.x + subWidth) - 3);
        EXPECT_LT(subInk, chat - 4);
        EXPECT_EQ(image.pixelColor(image.width() - 124, 20), kDisconnect);

        for (int i = 0; i < c.viewers; ++i) ViewerDisconnected(60 + i);
        // The bar has to be gone before the next case, or that case's wait for a bar could be met
        // by the old one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return banner_->Window() == nullptr; }, 5000));
    }
}

TEST_F(SessionBannerWindowTest, ThreeViewersOneRecordingKeepTheFullBar) {
    ViewerConnected(41, "Ann", false);
    ViewerConnected(42, "Bo", false);
    ViewerConnected(43, "", false);
    ASSERT_TRUE(WaitForBar());
    // The three connections reach the view one after another, so the test waits for the title with
    // the full count before recording starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner_->View()->title == "3 people are viewing this screen"; }, 5000));
    SetRecording(43, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner_->View()->recording; }, 5000));
    EXPECT_EQ(banner_->View()->title, "Screen is being recorded");
    EXPECT_EQ(banner_->View()->sub, "Remote technician");

    // The click lands where Collapse works in the other tests, so an unchanged bar shows a refusal
    // and not a miss.
    Click(Right() - 22, 22);  // Collapse is refused while recording
    EXPECT_FALSE(banner_->View()->collapsed);
    const QImage image = Render();
    ASSERT_EQ(image.height(), 44);
    const int right = image.width();
    EXPECT_EQ(image.pixelColor(47, 22), kLiveDot);
    EXPECT_EQ(image.pixelColor(right - 206, 22), kBarFill);
    EXPECT_EQ(image.pixelColor(right - 124, 20), kDisconnect);
}

TEST_F(SessionBannerWindowTest, CollapsesToAPillAndANewViewerExpandsIt) {
    test::LogCapture log;
    ViewerConnected(44, "Ann", false);
    ASSERT_TRUE(WaitForBar());
    Click(Right() - 22, 22);
    ASSERT_TRUE(banner_->View()->collapsed);
    const platform::ui::ViewRect visible = Visible();
    // The pill is 56 wide, so its left edge lies 28 left of the centre, and it sits 4 below the
    // top where the bar leaves 8.
    EXPECT_EQ(banner_->Window()->Frame(),
              (platform::ui::ViewRect{visible.x + visible.width / 2 - 28, visible.y + 4, 56, 22}));
    const QImage image = Render();
    ASSERT_EQ(image.size(), QSize(56, 22));
    EXPECT_EQ(image.pixelColor(19, 11), kLiveDot);
    EXPECT_EQ(image.pixelColor(28, 11), kBarFill);
    EXPECT_NE(image.pixelColor(36, 13), kBarFill) << "the chevron";
    EXPECT_TRUE(log.Contains("[BANNER] Collapse clicked."));

    ViewerDisconnected(44);  // the last viewer leaves: the bar goes
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner_->Window() == nullptr; }, 5000));
    EXPECT_TRUE(log.Contains("[BANNER] Last viewer left - banner removed."));
    ViewerConnected(45, "Bo", false);
    ASSERT_TRUE(WaitForBar());
    // The collapsed state belongs to the session that ended: the bar for the next first viewer
    // starts expanded.
    EXPECT_FALSE(banner_->View()->collapsed);
    Click(Right() - 22, 22);
    ViewerConnected(46, "Cy", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !banner_->View()->collapsed; }, 5000)) << "a new viewer expands the pill";
    Click(Right() - 22, 22);
    // Collapsed again first, then clicked near the left end, away from the chevron at column 36,
    // to show that the whole pill expands it.
    Click(10, 10);  // anywhere on the pill
    EXPECT_FALSE(banner_->View()->collapsed);
    EXPECT_TRUE(log.Contains("[BANNER] Expand clicked."));
}

TEST_F(SessionBannerWindowTest, DisconnectNeedsASecondClickWithinFourSeconds) {
    test::LogCapture log;
    ViewerConnected(47, "Ann", false);
    ASSERT_TRUE(WaitForBar());
    Click(Right() - 88, 22);
    EXPECT_TRUE(banner_->View()->Armed());
    // The sample point is inside the button but clear of its label, so it shows the armed colour
    // itself.
    EXPECT_EQ(Render().pixelColor(static_cast<int>(Right()) - 124, 20), kDisconnectArmed);
    EXPECT_TRUE(log.Contains("[BANNER] Disconnect armed - a second click ends the session."));
    // Allows 6 s of real time for the 4 s limit, which leaves room for a slow machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !banner_->View()->Armed(); }, 6000)) << "falls back by itself";

    // Press on Chat, release on Disconnect: nothing.
    const int right = static_cast<int>(Right());
    // Chat is 168 and Disconnect 88 from the right edge. A button acts only if the press began on
    // it, so this release must not arm anything.
    QTest::mousePress(banner_->View()->native(), Qt::LeftButton, {}, QPoint(right - 168, 22));
    QTest::mouseRelease(banner_->View()->native(), Qt::LeftButton, {}, QPoint(right - 88, 22));
    EXPECT_FALSE(banner_->View()->Armed());

    // The first click arms and the second, well within the limit, confirms. Confirming also
    // disarms, so a third click would have to start over.
    Click(Right() - 88, 22);
    Click(Right() - 88, 22);
    EXPECT_FALSE(banner_->View()->Armed());
    EXPECT_TRUE(log.Contains("[BANNER] Disconnect confirmed on the banner - ending all remote sessions."));
}

// The side is kept by the banner object, which outlives its windows: the second viewer gets a new
// window at the bottom without another click.
TEST_F(SessionBannerWindowTest, TheDockToggleMovesTheBarToTheBottomForTheNextSessionToo) {
    ViewerConnected(48, "Ann", false);
    ASSERT_TRUE(WaitForBar());
    // The toggle sits at the left end of the bar, so its position does not depend on the width.
    Click(22, 22);
    const platform::ui::ViewRect visible = Visible();
    // The bar's height of 44 and the margin of 8 are taken from the bottom of the visible area.
    // Only the vertical position is compared, as the width varies with the text.
    EXPECT_EQ(banner_->Window()->Frame().y, visible.y + visible.height - 44 - 8);
    EXPECT_TRUE(banner_->View()->atBottom);
    ViewerDisconnected(48);
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner_->Window() == nullptr; }, 5000));
    ViewerConnected(49, "Bo", false);
    ASSERT_TRUE(WaitForBar());
    EXPECT_EQ(banner_->Window()->Frame().y, visible.y + visible.height - 44 - 8);
    // A second click on the toggle brings the bar back to the top, so the choice works both ways.
    Click(22, 22);
    EXPECT_EQ(banner_->Window()->Frame().y, visible.y + 8);
}

}  // namespace
}  // namespace vorlyn::sessionbanner
