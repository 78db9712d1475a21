// The root view in a real window on a private X server, clicked through XTest as a user would: a click on a tab
// switches to it, a click on a tab's close box asks to close that session. Skipped where Xvfb or XTest is missing.
#include <QGuiApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/rootview/vorlyn_root_view.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "tests/app/rootview/recording_owner.h"
#include "tests/support/x11_test_screen.h"
#include "viewer/viewer_sessions.h"
// After Qt and gtest: Xlib defines macros with common names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vorlyn::app {
namespace {

// Holds either a running screen, or no screen and the reason the fixture gives when it skips.
struct Desktop {
    std::unique_ptr<vorlyn::test::X11TestScreen> screen;
    std::string skipReason;
};

// Once for the process: Qt connects to one display only.
Desktop& TheDesktop() {
    // Made on the first call and not deleted, so the screen lasts as long as the process. A failed
    // start is kept too and is not tried again.
    static auto* desktop = [] {
        auto* made = new Desktop;
        made->screen = vorlyn::test::X11TestScreen::Start(vorlyn::test::X11TestScreen::ScreenArguments(1280, 800),
                                                          1180, made->skipReason);
        if (!made->screen) return made;
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(made->screen->connection(), &event, &error, &major, &minor)) {
            made->skipReason = "the Xvfb offers no XTest";
            // Dropping the screen is what marks the desktop as unusable, because the fixture looks
            // at the pointer and not at the reason.
            made->screen.reset();
            return made;
        }
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Qt picks its platform plugin while the application starts, so the variable has to be set
        // before this.
        platform::ui::Application::Start("vorlyn-rootview-test");
        return made;
    }();
    return *desktop;
}

// Switches tabs as the application does; records every call.
class SwitchingOwner : public test::RecordingOwner {
public:
    VorlYNRootView* root = nullptr;
    void DashboardTab(std::uint64_t tabId, bool close) override {
        // A close request is recorded but changes no tab, which lets the test see that the view
        // itself does not switch on it.
        RecordingOwner::DashboardTab(tabId, close);
        if (!close) root->ShowTab(tabId);
    }
};

class RootViewXvfbTest : public testing::Test {
protected:
    void SetUp() override {
        if (!TheDesktop().screen) GTEST_SKIP() << TheDesktop().skipReason;
        // On another platform plugin the clicks sent to the X server would not reach the widgets.
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "the application did not start on the X server";
    }

    void Click(const VorlYNRootView& root, ui::Point point) {
        // XTest wants screen positions, while the tab rectangles are relative to the root view.
        const QPoint global = root.native()->mapToGlobal(QPoint(int(point.x), int(point.y)));
        Display* x = TheDesktop().screen->connection();
        // Screen -1 means the one the pointer is on, and CurrentTime as the delay means none. The
        // pointer has to move first, since the button events carry no position.
        XTestFakeMotionEvent(x, -1, global.x(), global.y(), CurrentTime);
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        // Xlib buffers requests; without the flush the click could stay in the client while the
        // test waits for its effect.
        XFlush(x);
    }
};

ui::Point RectCentre(const ui::Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

TEST_F(RootViewXvfbTest, ClicksOnATabSwitchToItAndOnItsCloseBoxAskToClose) {
    std::vector<std::shared_ptr<ViewerSession>> sessions;
    for (const auto& [id, label] : {std::pair<std::uint64_t, const char*>{7, "Office PC"}, {9, "Laptop"}}) {
        auto session = std::make_shared<ViewerSession>();
        session->id = id;
        session->label = label;
        // Sessions that are not ready get no tab.
        session->ready.store(true);
        AddViewerSession(session);
        sessions.push_back(session);
    }
    {
        // The inner block destroys the window and the root view before the sessions leave the
        // registry.
        platform::ui::Window window({40, 40, 1080, 720}, platform::ui::kWindowTitled);
        VorlYNRootView root(&window);
        SwitchingOwner owner;
        owner.root = &root;
        root.SetOwner(&owner);
        window.SetContentView(root);
        root.ShowTab(7);
        window.MakeKeyAndOrderFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.native()));
        // The rectangles appear with the first paint: two sessions and the new tab button make
        // three.
        ASSERT_TRUE(QTest::qWaitFor([&] { return root.TabRects().size() == 3; }, 5000));
        const auto rects = root.TabRects();
        ASSERT_EQ(rects[1].id, 9u);

        Click(root, RectCentre(rects[1].rect));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !owner.calls.empty(); }, 5000));
        EXPECT_EQ(owner.calls, (std::vector<std::string>{"tab 9"}));
        EXPECT_EQ(root.ActiveTabId(), 9u);

        // Cleared so that the wait below ends on the second click and not on the call already
        // recorded.
        owner.calls.clear();
        QTest::qWait(50);  // no double click
        ASSERT_TRUE(rects[0].closable);
        // The rectangles are read afresh because switching tabs repaints the strip.
        Click(root, RectCentre(root.TabRects()[0].closeRect));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !owner.calls.empty(); }, 5000));
        EXPECT_EQ(owner.calls, (std::vector<std::string>{"tab 7 close"}));
        // The close box only asks the owner, so tab 9 stays active.
        EXPECT_EQ(root.ActiveTabId(), 9u);
        window.OrderOut();
        QTest::qWait(20);
    }
    for (const auto& session : sessions) RemoveViewerSession(session.get());
}

}  // namespace
}  // namespace vorlyn::app
