// The session banner's window on Qt's offscreen platform: placement, the pixels at the bar's
// geometry, and the controls.

#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include "host/overlays/session_banner.h"
#include "host/overlays/window/session_banner_window.h"
#include "platform/ui/screens.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/support/log_capture.h"

namespace vorlyn::sessionbanner {
namespace {

const QColor kBarFill(28, 29, 33);
const QColor kLiveDot(255, 69, 58);
const QColor kDisconnect(180, 38, 30);
const QColor kDisconnectArmed(210, 50, 40);

class SessionBannerWindowTest : public testing::Test {
protected:
    void SetUp() override {
        platform::ui::test::StartOffscreenUi();
        banner_ = std::make_shared<SessionBannerWindow>();
        SetBannerDisplay(banner_);
        QTest::qWait(10);
    }
    void TearDown() override {
        for (const auto& viewer : ConnectedViewers()) ViewerDisconnected(viewer.socket);
        EXPECT_TRUE(QTest::qWaitFor([&] { return banner_->Window() == nullptr; }, 5000));
        SetBannerDisplay(nullptr);
    }

    bool WaitForBar() {
        return QTest::qWaitFor([&] { return banner_->Window() != nullptr && banner_->Window()->IsVisible(); }, 5000);
    }

    // The bar as shown, once it has drawn the state asked for.
    QImage Render() {
        QTest::qWait(30);
        return banner_->Window()->native()->grab().toImage();
    }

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
    EXPECT_EQ(banner_->Window()->Frame(),
              (platform::ui::ViewRect{visible.x + visible.width / 2 - 234, visible.y + 8, 468, 44}));
    EXPECT_EQ(banner_->View()->title, "Someone is viewing this screen");
    EXPECT_EQ(banner_->View()->sub, "Ann - Acme  \u00B7  view only");

    const QImage image = Render();
    ASSERT_EQ(image.size(), QSize(468, 44));
    EXPECT_EQ(image.pixelColor(262, 22), kBarFill) << "between the text and Chat";
    EXPECT_EQ(image.pixelColor(47, 22), kLiveDot);
    EXPECT_EQ(image.pixelColor(344, 20), kDisconnect);
    EXPECT_EQ(image.pixelColor(430, 22), kBarFill) << "between Disconnect and Collapse";
    EXPECT_NE(image.pixelColor(446, 22), kBarFill) << "the collapse dash";
    EXPECT_TRUE(log.Contains("[BANNER] Viewer connected - session bar window"));
}

TEST_F(SessionBannerWindowTest, ThreeViewersOneRecordingKeepTheFullBar) {
    ViewerConnected(41, "Ann", false);
    ViewerConnected(42, "Bo", false);
    ViewerConnected(43, "", false);
    ASSERT_TRUE(WaitForBar());
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner_->View()->title == "3 people are viewing this screen"; }, 5000));
    SetRecording(43, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner_->View()->recording; }, 5000));
    EXPECT_EQ(banner_->View()->title, "Screen is being recorded");
    EXPECT_EQ(banner_->View()->sub, "Remote technician");

    Click(446, 22);  // Collapse is refused while recording
    EXPECT_FALSE(banner_->View()->collapsed);
    const QImage image = Render();
    ASSERT_EQ(image.size(), QSize(468, 44));
    EXPECT_EQ(image.pixelColor(47, 22), kLiveDot);
    EXPECT_EQ(image.pixelColor(262, 22), kBarFill);
    EXPECT_EQ(image.pixelColor(344, 20), kDisconnect);
}

TEST_F(SessionBannerWindowTest, CollapsesToAPillAndANewViewerExpandsIt) {
    test::LogCapture log;
    ViewerConnected(44, "Ann", false);
    ASSERT_TRUE(WaitForBar());
    Click(446, 22);
    ASSERT_TRUE(banner_->View()->collapsed);
    const platform::ui::ViewRect visible = Visible();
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
    EXPECT_FALSE(banner_->View()->collapsed);
    Click(446, 22);
    ViewerConnected(46, "Cy", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !banner_->View()->collapsed; }, 5000)) << "a new viewer expands the pill";
    Click(446, 22);
    Click(10, 10);  // anywhere on the pill
    EXPECT_FALSE(banner_->View()->collapsed);
    EXPECT_TRUE(log.Contains("[BANNER] Expand clicked."));
}

TEST_F(SessionBannerWindowTest, DisconnectNeedsASecondClickWithinFourSeconds) {
    test::LogCapture log;
    ViewerConnected(47, "Ann", false);
    ASSERT_TRUE(WaitForBar());
    Click(380, 22);
    EXPECT_TRUE(banner_->View()->Armed());
    EXPECT_EQ(Render().pixelColor(344, 20), kDisconnectArmed);
    EXPECT_TRUE(log.Contains("[BANNER] Disconnect armed - a second click ends the session."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !banner_->View()->Armed(); }, 6000)) << "falls back by itself";

    // Press on Chat, release on Disconnect: nothing.
    QTest::mousePress(banner_->View()->native(), Qt::LeftButton, {}, QPoint(300, 22));
    QTest::mouseRelease(banner_->View()->native(), Qt::LeftButton, {}, QPoint(380, 22));
    EXPECT_FALSE(banner_->View()->Armed());

    Click(380, 22);
    Click(380, 22);
    EXPECT_FALSE(banner_->View()->Armed());
    EXPECT_TRUE(log.Contains("[BANNER] Disconnect confirmed on the banner - ending all remote sessions."));
}

TEST_F(SessionBannerWindowTest, TheDockToggleMovesTheBarToTheBottomForTheNextSessionToo) {
    ViewerConnected(48, "Ann", false);
    ASSERT_TRUE(WaitForBar());
    Click(22, 22);
    const platform::ui::ViewRect visible = Visible();
    EXPECT_EQ(banner_->Window()->Frame().y, visible.y + visible.height - 44 - 8);
    EXPECT_TRUE(banner_->View()->atBottom);
    ViewerDisconnected(48);
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner_->Window() == nullptr; }, 5000));
    ViewerConnected(49, "Bo", false);
    ASSERT_TRUE(WaitForBar());
    EXPECT_EQ(banner_->Window()->Frame().y, visible.y + visible.height - 44 - 8);
    Click(22, 22);
    EXPECT_EQ(banner_->Window()->Frame().y, visible.y + 8);
}

}  // namespace
}  // namespace vorlyn::sessionbanner
