// Pictures of widgets in windows that were never shown, which subview belongs to which view, and short turns of the
// event loop.

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/main_queue.h"
#include "platform/ui/widget_picture.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/platform/ui/test_views.h"

namespace vorlyn::platform::ui {
namespace {

using namespace std::chrono_literals;

class WidgetPictureTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartOffscreenUi(); }
};

QImage Decode(const std::vector<std::uint8_t>& png) {
    return QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
}

// The window is never shown: the picture holds the view at its own size with its shown subviews and no hidden one.
TEST_F(WidgetPictureTest, AViewOfAHiddenWindowIsPicturedWithItsShownSubviews) {
    Window window({0, 0, 160, 100}, kWindowTitled);
    test::ProbeView content;
    test::ProbeView shown;
    test::ProbeView hidden;
    shown.fill = hidden.fill = QColor(0, 0xC0, 0);
    shown.SetFrame({100, 50, 40, 40});
    hidden.SetFrame({100, 0, 40, 40});
    content.AddSubview(shown);
    content.AddSubview(hidden);
    hidden.SetHidden(true);
    window.SetContentView(content);
    content.SetFrame({0, 0, 160, 100});

    const QImage image = Decode(RenderWidgetPng(content));
    ASSERT_EQ(image.size(), QSize(160, 100));
    EXPECT_EQ(image.pixelColor(15, 15), content.block);
    EXPECT_EQ(image.pixelColor(135, 85), shown.fill);
    EXPECT_EQ(image.pixelColor(135, 35), content.fill);
    EXPECT_FALSE(window.IsVisible());
}

TEST_F(WidgetPictureTest, OnlyTheDirectSuperviewOwnsASubview) {
    test::ProbeView outer;
    test::ProbeView inner;
    test::ProbeView innermost;
    outer.AddSubview(inner);
    inner.AddSubview(innermost);
    EXPECT_TRUE(inner.IsSubviewOf(outer));
    EXPECT_TRUE(innermost.IsSubviewOf(inner));
    EXPECT_FALSE(innermost.IsSubviewOf(outer));
    EXPECT_FALSE(outer.IsSubviewOf(inner));
    inner.RemoveFromSuperview();
    EXPECT_FALSE(inner.IsSubviewOf(outer));
}

TEST_F(WidgetPictureTest, ATurnOfTheEventLoopRunsTheMainQueue) {
    bool ran = false;
    MainQueue::Instance().Post([&ran] { ran = true; });
    RunEventLoopFor(50ms);
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vorlyn::platform::ui
