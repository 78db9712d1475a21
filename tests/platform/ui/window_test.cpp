/*
 * Checks the window wrapper against the Qt widget it drives, on an application that the fixture
 * starts without a visible display. Tests build their windows as locals and compare what the
 * wrapper reports with the widget's flags, mask, palette, parent and pixels; those that need
 * pixels go through Render, which shows, waits and grabs. The delegate and the probe views count
 * calls, so a test can tell that something did not happen as well as that it did. Effects that
 * travel through the event loop are awaited, the others are read at once. Sheets and content views
 * are also destroyed in awkward orders, to pin down whose widget survives.
 */
#include <QImage>
#include <QRegion>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/platform/ui/test_views.h"

namespace vorlyn::platform::ui {
namespace {

// Counts the callbacks a window makes. A refused close shows up as shouldClose going up while
// willClose stays put.
class RecordingDelegate : public WindowDelegate {
public:
    // The answer to the next close request; tests flip it between attempts.
    bool allowClose = true;
    int shouldClose = 0;
    int willClose = 0;
    int resized = 0;

    bool ShouldClose(Window&) override {
        ++shouldClose;
        return allowClose;
    }
    void WillClose(Window&) override { ++willClose; }
    void DidResize(Window&) override { ++resized; }
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { application_ = &test::StartOffscreenUi(); }

    // Shows the window and returns its rendering.
    static QImage Render(Window& window) {
        window.MakeKeyAndOrderFront();
        // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
        // that return void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.native()));
        return window.native()->grab().toImage();
    }

    Application* application_ = nullptr;
};

TEST_F(WindowTest, ContentViewDrawsWithFlippedCoordinatesInsideItsDrawingPass) {
    Window window({100, 100, 120, 80}, kWindowTitled | kWindowClosable);
    test::ProbeView view;
    window.SetContentView(view);

    const QImage image = Render(window);

    EXPECT_TRUE(view.hadContext);
    // The drawing context exists only during a drawing pass, so it is null again once the grab is
    // done.
    EXPECT_EQ(CurrentDrawingContext(), nullptr);
    ASSERT_EQ(image.size(), QSize(120, 80));
    // The block sits near the top: y grows downwards.
    EXPECT_EQ(image.pixelColor(15, 15), view.block);
    // (39, 29) and (40, 30) straddle the block's lower right corner, so a drawing shifted by one
    // pixel either way fails. (15, 65) lies beside row 64, the mirror image of row 15 in 80 rows,
    // where the block would land if y grew upwards.
    EXPECT_EQ(image.pixelColor(39, 29), view.block);
    EXPECT_EQ(image.pixelColor(40, 30), view.fill);
    EXPECT_EQ(image.pixelColor(15, 65), view.fill);
    // The content view is stretched over the content area and starts at 0,0, not at the window's
    // own 100,100.
    EXPECT_EQ(view.Frame(), (ViewRect{0, 0, 120, 80}));
}

TEST_F(WindowTest, BackgroundColourIsPackedRedInTheLowByte) {
    Window window({0, 0, 60, 40}, kWindowTitled);
    window.SetBackgroundColour(0x00336699);

    const QImage image = Render(window);

    // 0x00336699 unpacks from the low end: 0x99 red, 0x66 green, 0x33 blue, the reverse of the
    // usual RRGGBB order.
    EXPECT_EQ(image.pixelColor(30, 20), QColor(0x99, 0x66, 0x33));
}

TEST_F(WindowTest, HiddenSubviewsAreNotDrawnAndInvalidationRedraws) {
    Window window({0, 0, 100, 100}, kWindowTitled);
    test::ProbeView content;
    test::ProbeView shown;
    test::ProbeView hidden;
    shown.fill = hidden.fill = QColor(0, 0xC0, 0);
    hidden.SetFrame({50, 0, 50, 50});
    shown.SetFrame({0, 50, 50, 50});
    content.AddSubview(shown);
    content.AddSubview(hidden);
    hidden.SetHidden(true);
    window.SetContentView(content);

    const QImage image = Render(window);
    // (75, 25) is the middle of the hidden view's frame, so the content's fill there shows that
    // nothing was painted over it. (45, 95) is (45, 45) within the shown view.
    EXPECT_EQ(image.pixelColor(75, 25), content.fill);
    EXPECT_EQ(image.pixelColor(45, 95), shown.fill);
    EXPECT_EQ(hidden.draws, 0);

    // The count so far depends on how often showing and grabbing painted, so only a rise above it
    // is tested. The redraw comes later from the event loop, hence the wait.
    const int before = content.draws;
    content.SetNeedsDisplay();
    EXPECT_TRUE(QTest::qWaitFor([&] { return content.draws > before; }, 5000));
}

TEST_F(WindowTest, DelegateDecidesWhetherTheCloseButtonCloses) {
    Window window({0, 0, 100, 60}, kWindowTitled | kWindowClosable);
    RecordingDelegate delegate;
    window.SetDelegate(&delegate);
    window.MakeKeyAndOrderFront();

    delegate.allowClose = false;
    window.native()->close();  // what the close button does
    EXPECT_EQ(delegate.shouldClose, 1);
    EXPECT_EQ(delegate.willClose, 0);
    EXPECT_TRUE(window.IsVisible());

    delegate.allowClose = true;
    // Asks the delegate just as the close button does: the second question brings shouldClose to
    // 2.
    window.PerformClose();
    EXPECT_EQ(delegate.shouldClose, 2);
    EXPECT_EQ(delegate.willClose, 1);
    EXPECT_FALSE(window.IsVisible());

    // The window object survives closing and shows again.
    window.MakeKeyAndOrderFront();
    EXPECT_TRUE(window.IsVisible());
}

TEST_F(WindowTest, ResizingReachesTheDelegateAndTheContentView) {
    Window window({0, 0, 100, 60}, kWindowTitled | kWindowResizable);
    RecordingDelegate delegate;
    window.SetDelegate(&delegate);
    test::ProbeView view;
    window.SetContentView(view);
    window.SetMinSize({80, 50});
    window.MakeKeyAndOrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.native()));

    // Showing the window may already have reported a resize, so the test looks for an increase and
    // not for a fixed count.
    const int before = delegate.resized;
    window.SetFrame({0, 0, 200, 150});
    EXPECT_GT(delegate.resized, before);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.Frame() == ViewRect{0, 0, 200, 150}; }, 5000));

    // 10 by 10 is below the minimum in both directions, so the content size is held at 80 by 50.
    window.SetFrame({0, 0, 10, 10});
    EXPECT_EQ(window.ContentSize(), (ViewSize{80, 50}));
}

TEST_F(WindowTest, CenterPlacesTheWindowInTheMiddleOfTheScreensVisibleFrame) {
    Window window({0, 0, 200, 100}, kWindowTitled);
    window.Center();
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    const ViewRect frame = window.Frame();
    // The visible frame's origin is added because it need not be 0,0. With a visible frame of 800
    // by 600 at 0,0 the window lands at (300, 250).
    EXPECT_EQ(frame.x, visible.x() + (visible.width() - 200) / 2);
    EXPECT_EQ(frame.y, visible.y() + (visible.height() - 100) / 2);
}

TEST_F(WindowTest, LevelsMapToStayOnTopAndAboveTheShield) {
    Window window({0, 0, 50, 50}, kWindowTitled | kWindowUtility);
    EXPECT_FALSE(window.native()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window.native()->windowType(), Qt::Tool);

    window.SetLevel(WindowLevel::Floating);
    EXPECT_TRUE(window.native()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(window.native()->windowFlags().testFlag(Qt::X11BypassWindowManagerHint));

    window.SetLevel(WindowLevel::AboveShield);
    EXPECT_TRUE(window.native()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // This flag is what separates the two raised levels: Floating stays on top but is still
    // managed, AboveShield also bypasses the window manager.
    EXPECT_TRUE(window.native()->windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
}

TEST_F(WindowTest, ANonactivatingPanelIsAFramelessToolWindowThatShowsWithoutTheFocus) {
    Window panel({0, 0, 50, 50}, kWindowUtility | kWindowNonactivating);
    EXPECT_EQ(panel.native()->windowType(), Qt::Tool);
    EXPECT_TRUE(panel.native()->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(panel.native()->testAttribute(Qt::WA_ShowWithoutActivating));
    // Qt takes window flags as a whole set, so changing the level must not lose what the panel was
    // created with.
    panel.SetLevel(WindowLevel::Floating);  // the flags are made again
    EXPECT_TRUE(panel.native()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(panel.native()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)) << "clicks may focus it";

    Window titled({0, 0, 50, 50}, kWindowTitled | kWindowUtility);
    EXPECT_FALSE(titled.native()->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(titled.native()->testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST_F(WindowTest, CornerRadiusCutsTheCornersAndFollowsTheSize) {
    Window window({0, 0, 100, 80}, kWindowResizable);
    window.SetCornerRadius(12);
    // With radius 12 the arc's centre is about (12, 12). (1, 1) is some 15.6 away and is cut off;
    // (98, 78) is its mirror image in a 100 by 80 window. (12, 0) is where the straight top edge
    // begins.
    const QRegion shape = window.native()->mask();
    EXPECT_FALSE(shape.contains(QPoint(1, 1)));
    EXPECT_FALSE(shape.contains(QPoint(98, 78)));
    EXPECT_TRUE(shape.contains(QPoint(50, 40)));
    EXPECT_TRUE(shape.contains(QPoint(12, 0)));

    window.SetFrame({0, 0, 200, 160});
    // (150, 120) lies outside the old 100 by 80 shape, so it is contained only if the mask was
    // built again for the new size.
    EXPECT_TRUE(window.native()->mask().contains(QPoint(150, 120)));
    EXPECT_FALSE(window.native()->mask().contains(QPoint(198, 158)));

    window.SetCornerRadius(0);
    // Qt reports an empty region for a widget without a mask, so empty means uncut here, not
    // invisible.
    EXPECT_TRUE(window.native()->mask().isEmpty()) << "square again";
}

TEST_F(WindowTest, SheetIsWindowModalAndEndsWithItsCode) {
    Window parent({0, 0, 300, 200}, kWindowTitled);
    Window sheet({0, 0, 100, 50}, kWindowTitled);
    parent.MakeKeyAndOrderFront();
    int ended = 0;

    parent.BeginSheet(sheet, [&](int code) { ended = code; });
    EXPECT_EQ(parent.AttachedSheet(), &sheet);
    EXPECT_TRUE(sheet.IsVisible());
    EXPECT_EQ(sheet.native()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.native()->parentWidget(), parent.native());

    // The handler runs before EndSheet returns, which is why the code can be checked on the next
    // line.
    parent.EndSheet(sheet, 5);
    EXPECT_EQ(ended, 5);
    EXPECT_FALSE(sheet.IsVisible());
    EXPECT_EQ(parent.AttachedSheet(), nullptr);
    EXPECT_EQ(sheet.native()->parentWidget(), nullptr);
}

TEST_F(WindowTest, SheetOutlivesAParentDestroyedFirst) {
    Window sheet({0, 0, 100, 50}, kWindowTitled);
    {
        Window parent({0, 0, 300, 200}, kWindowTitled);
        parent.MakeKeyAndOrderFront();
        // The sheet's widget is now a child of the parent's, and Qt deletes children with their
        // parent. The window being destroyed has to let go of the sheet first.
        parent.BeginSheet(sheet, [](int) {});
    }
    ASSERT_TRUE(sheet.native() != nullptr);
    EXPECT_EQ(sheet.native()->parentWidget(), nullptr);
    EXPECT_FALSE(sheet.IsVisible());
}

TEST_F(WindowTest, RunModalReturnsTheStopCode) {
    Window window({0, 0, 100, 60}, kWindowTitled);
    bool modalWhileRunning = false;
    // Must be queued before RunModal, which blocks in its own event loop until StopModal; the
    // timer fires inside that loop. The captured locals outlive it because RunModal returns first.
    QTimer::singleShot(10, [&] {
        modalWhileRunning = application_->IsRunningModal() && QApplication::activeModalWidget() == window.native();
        application_->StopModal(42);
    });

    EXPECT_EQ(application_->RunModal(window), 42);
    EXPECT_TRUE(modalWhileRunning);
    EXPECT_FALSE(application_->IsRunningModal());
}

TEST_F(WindowTest, DarkAppearanceGivesNativeControlsDarkColours) {
    Window window({0, 0, 50, 50}, kWindowTitled);
    window.SetDarkAppearance(true);
    // Lightness runs from 0 to 255, so 128 splits dark from light without fixing exact colours.
    EXPECT_LT(window.native()->palette().color(QPalette::Base).lightness(), 128);
    EXPECT_GT(window.native()->palette().color(QPalette::Text).lightness(), 128);
    window.SetDarkAppearance(false);
    EXPECT_GT(window.native()->palette().color(QPalette::Base).lightness(), 128);
}

TEST_F(WindowTest, ContentViewOutlivesItsWindow) {
    test::ProbeView view;
    {
        Window window({0, 0, 50, 50}, kWindowTitled);
        window.SetContentView(view);
    }
    EXPECT_TRUE(view.IsAlive());
    // The other order: a window destroyed with a live view inside would take the view's widget along.
    Window window({0, 0, 50, 50}, kWindowTitled);
    {
        test::ProbeView inner;
        window.SetContentView(inner);
    }
    // Destroying the view must take its widget out of the window, leaving no direct child behind.
    EXPECT_EQ(window.native()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 0);
}

TEST_F(WindowTest, NoXWindowIdWithoutAnXServer) {
    Window window({0, 0, 50, 50}, kWindowTitled);
    EXPECT_EQ(window.NativeId(), 0u);
}

TEST_F(WindowTest, AppearanceHandlerHearsTheDesktopTurnDarkAndBack) {
    const QPalette original = QApplication::palette();
    std::vector<Appearance> heard;
    application_->SetAppearanceHandler([&](Appearance appearance) { heard.push_back(appearance); });
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));

    QApplication::setPalette(dark);
    // The same palette again must not be reported: three palette changes give two calls, Dark and
    // then Light.
    QApplication::setPalette(dark);
    QApplication::setPalette(original);

    // The handler refers to the local list, so it is removed before the test ends; the application
    // lives on.
    application_->SetAppearanceHandler({});
    EXPECT_EQ(heard, (std::vector<Appearance>{Appearance::Dark, Appearance::Light}));
    EXPECT_EQ(application_->CurrentAppearance(), Appearance::Light);
}

}  // namespace
}  // namespace vorlyn::platform::ui
