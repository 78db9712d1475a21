// The permission examples: the check each one pictures, a switch that lets clicks through, and the guide pointing
// at that switch.
#include "setup/look/permission_example.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/ui/draw/image.h"
#include "platform/ui/window.h"
#include "setup/look/setup_colours.h"
#include "setup/look/setup_guide.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::setup {
namespace {

// Builds PermissionExample widgets offscreen and checks the name they show, that their pictured
// switch takes no mouse input, and that SetupGuide's pointer lands on that switch. The last two
// tests use the same point, 21 right and 12 down from (520, 112) inside the example, so moving the
// switch in the layout means changing both. The guide test can also save a picture of its window.
class PermissionExampleTest : public testing::Test {
protected:
    // Runs once before the suite's first test, because Qt widgets need an application object to
    // exist.
    static void SetUpTestSuite() { platform::ui::test::StartOffscreenUi(); }
};

TEST_F(PermissionExampleTest, NamesTheCheckItWasMadeFor) {
    struct Case {
        PermissionCheck check;
        const char* name;
    };
    for (const Case& c : {Case{PermissionCheck::ScreenCapture, "Screen capture"},
                          Case{PermissionCheck::InputInjection, "Input control"}}) {
        PermissionExample example({0, 0, 616, 280}, c.check);
        EXPECT_EQ(example.PermissionName().Text(), c.name);
    }
}

TEST_F(PermissionExampleTest, ClickOnThePicturedSwitchReachesTheCardBelowIt) {
    platform::ui::Window window({0, 0, 700, 320}, platform::ui::kWindowTitled);
    platform::ui::View content;
    window.SetContentView(content);
    PermissionExample example({40, 20, 616, 280}, PermissionCheck::ScreenCapture);
    content.AddSubview(example);
    // childAt passes over hidden children, so the null below means something only once the window
    // is shown.
    window.OrderFront();
    // childAt also skips children that are transparent for mouse events. Null at (541, 124)
    // therefore means that a click there goes to the example itself.
    EXPECT_EQ(example.native()->childAt(QPoint(520 + 21, 112 + 12)), nullptr);
}

// With VORLYN_SETUP_GUIDE_SCREENSHOT naming a PNG path the window is written there, as the README shows it
// (VORLYN_SETUP_GUIDE_SCREENSHOT=$PWD/docs/pictures/setup-guide.png).
TEST_F(PermissionExampleTest, GuidePointsAtThePicturedSwitch) {
    platform::ui::Window window({0, 0, 1000, 720}, platform::ui::kWindowTitled);
    window.SetBackgroundColour(Packed(kSetupPaper));
    platform::ui::View content;
    window.SetContentView(content);
    content.SetFrame({0, 0, 1000, 720});
    PermissionExample example({352, 180, 616, 280}, PermissionCheck::InputInjection);
    content.AddSubview(example);
    const std::optional<platform::ui::Image> mark = platform::ui::Image::Load(VORLYN_BRAND_MARK);
    double now = 0;
    // The guide is handed pointers to mark and a reference to now, so both are declared before it
    // and outlive it. The clock stands still at 0, and the tip is still expected in its final
    // place at once.
    SetupGuide guide(content, {.mark = mark ? &*mark : nullptr, .clock = [&now] { return now; }, .reduceMotion = true});
    guide.SetStep("Let VorlYn-Remote control input", "Someone helping you needs to move the pointer and type.",
                  "Check input control", "Ask your administrator to enable the XTest extension of this display.",
                  &example.SwitchExample());
    window.OrderFront();
    guide.ShowPointer();
    const std::optional<platform::ui::PointF> tip = guide.Overlay().PointerTip();
    ASSERT_TRUE(tip);
    // The example's origin in the content view plus the point inside it: 352 + 541 = 893 across
    // and 180 + 124 = 304 down.
    EXPECT_DOUBLE_EQ(tip->x, 352 + 520 + 21);
    EXPECT_DOUBLE_EQ(tip->y, 180 + 112 + 12);

    if (const char* path = std::getenv("VORLYN_SETUP_GUIDE_SCREENSHOT")) {
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.native()->grab().save(QString::fromUtf8(path), "PNG"));
    }
}

}  // namespace
}  // namespace vorlyn::setup
