// The fit-to-screen rule of setup windows: the scale for a content and a screen, and what it does to a window on
// Qt's offscreen screen.
#include "setup/look/setup_fit.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::setup {
namespace {

using platform::ui::ViewRect;
using platform::ui::ViewSize;

// The cases pin the rule as the smallest of 1, (visible width - 24) / content width and (visible
// height - title bar - 24) / content height. In "height decides" that is (700 - 28 - 24) / 720 =
// 0.9. A screen narrower than the margin gives a negative scale, (20 - 24) / 1000 = -0.004, so the
// result is not limited at the bottom.
TEST(SetupFitTest, ScaleLeavesTwentyFourPointsAndNeverEnlarges) {
    struct Case {
        const char* name;
        ViewSize content;
        ViewSize visible;
        double titleBar;
        double scale;
    };
    const Case cases[] = {
        {"large screen clamps to 1", {1000, 720}, {1440, 875}, 28, 1.0},
        {"height decides", {1000, 720}, {1024, 700}, 28, 0.9},
        {"width decides", {1000, 720}, {524, 2000}, 0, 0.5},
        {"exactly fits", {1000, 720}, {1024, 772}, 28, 1.0},
        {"screen smaller than the margins", {1000, 720}, {20, 700}, 28, -0.004},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(SetupFitScale(c.content, c.visible, c.titleBar), c.scale, 1e-9) << c.name;
    }
}

class SetupFitWindowTest : public testing::Test {
protected:
    // Runs once before the first test of the suite, because both the primary screen and the
    // windows need a running Qt application.
    static void SetUpTestSuite() { platform::ui::test::StartOffscreenUi(); }

    ViewRect Visible() const {
        const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
        return {double(visible.x()), double(visible.y()), double(visible.width()), double(visible.height())};
    }
};

TEST_F(SetupFitWindowTest, TooLargeWindowShrinksRoundedDownAndIsCentred) {
    const ViewRect visible = Visible();
    // A content 1.5 times as large as the screen fits at a scale a little below 2/3.
    const ViewSize content{visible.width * 1.5 + 1, visible.height * 1.5 + 1};
    platform::ui::Window window({10, 10, content.width, content.height}, platform::ui::kWindowTitled);
    const double scale = SetupFitScale(content, {visible.width, visible.height}, window.TitleBarHeight());
    // Without a scale strictly between 0 and 1 the size checks below would not show any shrinking.
    ASSERT_GT(scale, 0);
    ASSERT_LT(scale, 1);

    SetupFitWindow(window);

    const ViewRect frame = window.Frame();
    // A fractional size must go down, 517.6 to 517, since rounding up could exceed the room that
    // the scale was computed for.
    EXPECT_EQ(frame.width, std::floor(content.width * scale));
    EXPECT_EQ(frame.height, std::floor(content.height * scale));
    // Half of an odd leftover cannot be a whole position, hence the tolerance of one point.
    EXPECT_NEAR(frame.x + frame.width / 2, visible.x + visible.width / 2, 1);
    EXPECT_NEAR(frame.y + frame.height / 2, visible.y + visible.height / 2, 1);
}

TEST_F(SetupFitWindowTest, WindowThatFitsIsNeitherResizedNorMoved) {
    // The position is deliberately off centre, so a window that was centred without need would
    // fail the comparison.
    const ViewRect original{10, 20, 300, 200};
    platform::ui::Window window(original, platform::ui::kWindowTitled);
    SetupFitWindow(window);
    EXPECT_EQ(window.Frame(), original);
}

}  // namespace
}  // namespace vorlyn::setup
