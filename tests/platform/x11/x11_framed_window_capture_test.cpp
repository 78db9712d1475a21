// Leaving windows out under a real reparenting window manager: each application window sits in a frame of the
// manager's, and the whole frame of a left-out window stays out of the picture, also after it is shown again in a
// new frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/x11/x11_displays.h"
#include "platform/x11/x11_stream_capture.h"
#include "tests/platform/x11/capture_until.h"
#include "tests/support/window_manager.h"
#include "tests/support/x11_test_screen.h"
// After gtest: Xlib defines macros with common names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vorlyn::platform {
namespace {

constexpr int kFramedScreenWidth = 320;
constexpr int kFramedScreenHeight = 240;
constexpr std::uint32_t kBackdropRgb = 0x2060C0;
constexpr std::uint32_t kLeftOutRgb = 0xFF00FF;  // in no decoration of the manager's theme

std::uint32_t RgbAt(const PixelBuffer& buffer, int x, int y) {
    const std::uint8_t* p = buffer.Row(static_cast<std::uint32_t>(y)) + std::size_t(x) * 4;
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

std::size_t CountRgb(const PixelBuffer& buffer, std::uint32_t rgb) {
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < buffer.height; ++y) {
        for (std::uint32_t x = 0; x < buffer.width; ++x) count += RgbAt(buffer, int(x), int(y)) == rgb ? 1 : 0;
    }
    return count;
}

class FramedWindowCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string skipReason;
        screen_ = test::X11TestScreen::Start(
            test::X11TestScreen::ScreenArguments(kFramedScreenWidth, kFramedScreenHeight), 1900, skipReason);
        if (!screen_) GTEST_SKIP() << skipReason;
        manager_ = test::WindowManager::Start(screen_->connection(), screen_->name(), skipReason);
        if (!manager_) GTEST_SKIP() << skipReason;
        const std::optional<X11DisplayList> displays = ListDisplays();
        ASSERT_TRUE(displays && !displays->monitors.empty());
        monitor_ = displays->monitors.front();
    }

    // A managed window in one colour, asked to sit at (x, y) as a user would place it.
    unsigned long AddWindow(int x, int y, int width, int height, std::uint32_t rgb) {
        Display* display = screen_->connection();
        const Window window = XCreateSimpleWindow(display, screen_->root(), x, y, static_cast<unsigned>(width),
                                                  static_cast<unsigned>(height), 0, 0, rgb);
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = x;
        hints.y = y;
        hints.width = width;
        hints.height = height;
        XSetWMNormalHints(display, window, &hints);
        XMapWindow(display, window);
        XSync(display, False);
        return window;
    }

    // A window's area on the root, border included, as the manager placed it.
    PixelRect AreaOf(unsigned long window) {
        Display* display = screen_->connection();
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, window, &attributes);
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, screen_->root(), -attributes.border_width, -attributes.border_width, &x,
                              &y, &child);
        return PixelRect{x, y, attributes.width + 2 * attributes.border_width,
                         attributes.height + 2 * attributes.border_width};
    }

    std::unique_ptr<X11StreamCapture> Open(std::vector<std::uint32_t> excluded) {
        std::string error;
        const StreamConfiguration configuration{0, 0, 1000, 3};
        auto capture =
            X11StreamCapture::Open(screen_->name(), monitor_.id, configuration, std::move(excluded), [] {}, error);
        EXPECT_TRUE(capture) << error;
        return capture;
    }

    std::unique_ptr<test::X11TestScreen> screen_;
    std::unique_ptr<test::WindowManager> manager_;
    X11Monitor monitor_;
};

TEST_F(FramedWindowCaptureTest, ALeftOutClientTakesItsWholeFrameOutOfThePictureAlsoInANewFrame) {
    Display* display = screen_->connection();
    const unsigned long backdrop = AddWindow(10, 10, 300, 220, kBackdropRgb);
    ASSERT_NE(manager_->WaitUntilFramed(backdrop), 0u);
    const unsigned long leftOut = AddWindow(100, 90, 100, 60, kLeftOutRgb);
    const unsigned long frame = manager_->WaitUntilFramed(leftOut);
    ASSERT_NE(frame, 0u);
    const PixelRect area = AreaOf(leftOut);
    PixelRect frameArea = AreaOf(frame);
    ASSERT_GT(frameArea.height, area.height) << "the frame has a title bar";
    const int centreX = area.x + area.width / 2;
    const int centreY = area.y + area.height / 2;

    // The window is in the picture while nothing is left out: what follows looks at the right place.
    auto plain = Open({});
    ASSERT_TRUE(plain);
    EXPECT_TRUE(test::CaptureUntil(*plain, [&](const PixelBuffer& buffer) -> std::string {
        const std::size_t seen = CountRgb(buffer, kLeftOutRgb);
        return seen == std::size_t(area.width) * area.height ? "" : std::to_string(seen) + " of its pixels seen";
    }));
    plain.reset();

    // Left out by the id its application knows, the client's, not the frame's.
    auto capture = Open({static_cast<std::uint32_t>(leftOut)});
    ASSERT_TRUE(capture);
    // The window below shows all over the frame, its title bar included.
    const auto leftOutAbsent = [&](const PixelBuffer& buffer) -> std::string {
        if (const std::size_t seen = CountRgb(buffer, kLeftOutRgb); seen != 0) {
            return std::to_string(seen) + " pixels of the left-out window are in the picture";
        }
        for (int y = frameArea.y; y < frameArea.y + frameArea.height; ++y) {
            for (int x = frameArea.x; x < frameArea.x + frameArea.width; ++x) {
                if (RgbAt(buffer, x, y) != kBackdropRgb) {
                    return "at " + std::to_string(x) + "," + std::to_string(y) +
                           " the frame shows instead of the window below";
                }
            }
        }
        return "";
    };
    EXPECT_TRUE(test::CaptureUntil(*capture, leftOutAbsent));

    // Hidden and shown again, the manager gives it a frame anew.
    XUnmapWindow(display, leftOut);
    XSync(display, False);
    EXPECT_TRUE(test::CaptureUntil(*capture, [&](const PixelBuffer& buffer) -> std::string {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, leftOut, &attributes);
        return attributes.map_state == IsUnmapped && RgbAt(buffer, centreX, centreY) == kBackdropRgb ? ""
                                                                                                      : "still shown";
    }));
    XMapWindow(display, leftOut);
    XSync(display, False);
    const unsigned long newFrame = manager_->WaitUntilFramed(leftOut);
    ASSERT_NE(newFrame, 0u);
    frameArea = AreaOf(newFrame);
    EXPECT_TRUE(test::CaptureUntil(*capture, leftOutAbsent));
    // The screen itself shows it all along.
    const std::vector<std::uint8_t> shown = screen_->ReadBgra(centreX, centreY, 1, 1);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(std::uint32_t{shown[2]} << 16 | std::uint32_t{shown[1]} << 8 | shown[0], kLeftOutRgb);
    EXPECT_TRUE(manager_->Running());
}

}  // namespace
}  // namespace vorlyn::platform
