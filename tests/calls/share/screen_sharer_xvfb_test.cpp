// The screen sharer on a private X server: what a receiver decodes is the screen, scaled to 1280 wide, with the
// pointer drawn in and this process's windows left out.

#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libyuv/scale_argb.h>

#include "calls/share/screen_sharer.h"
#include "calls/state/call_state.h"
#include "calls/video/call_media_decoder.h"
#include "calls/wire/media_records.h"
#include "host/capture/codec/vp8_video_decoder.h"
#include "platform/x11/x11_screen_capture.h"
#include "tests/support/bgra_pictures.h"
#include "tests/support/log_capture.h"
#include "tests/support/x11_desktop.h"
#include "tests/support/x11_test_screen.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

namespace vorlyn::share {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 900;
constexpr int kShareWidth = 1280;
constexpr int kShareHeight = 720;  // 900 x 1280 / 1600
constexpr std::size_t kMessageHeaderBytes = 28;

// The first message of a share, decoded; empty when none came in time or it does not decode.
class FirstPicture {
public:
    ScreenSharer::SendFunction Send() {
        return [this](const std::uint8_t* bytes, std::size_t length) {
            std::lock_guard lock(mutex_);
            if (message_.empty()) message_.assign(bytes, bytes + length);
            came_.notify_all();
            return true;
        };
    }

    std::vector<std::uint8_t> Wait() {
        std::vector<std::uint8_t> message;
        {
            std::unique_lock lock(mutex_);
            if (!came_.wait_for(lock, 30s, [this] { return !message_.empty(); })) return {};
            message = message_;
        }
        const auto header = ReadCameraHeader(std::span(message).first(kMessageHeaderBytes));
        EXPECT_TRUE(header && header->width == kShareWidth && header->height == kShareHeight);
        if (!header) return {};
        codec::Vp8VideoDecoder decoder;
        std::vector<std::uint8_t> picture(std::size_t{kShareWidth} * kShareHeight * 4);
        if (!decoder.Initialize(kShareWidth, kShareHeight, 1) ||
            !decoder.DecodeToRgba(message.data() + kMessageHeaderBytes, header->payloadLength, picture.data(),
                                  kShareWidth * 4, kShareWidth, kShareHeight)) {
            return {};
        }
        return picture;
    }

private:
    std::mutex mutex_;
    std::condition_variable came_;
    std::vector<std::uint8_t> message_;
};

// Mean blue, green and red of a rectangle of a kShareWidth-wide picture.
std::array<double, 3> MeanColour(const std::vector<std::uint8_t>& picture, int left, int top, int width,
                                 int height) {
    std::array<double, 3> sum{};
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x) {
            const std::uint8_t* pixel = &picture[(std::size_t(y) * kShareWidth + x) * 4];
            for (int channel = 0; channel < 3; ++channel) sum[channel] += pixel[channel];
        }
    }
    for (double& channel : sum) channel /= double(width) * height;
    return sum;
}

void SetOwner(Display* display, unsigned long window, std::uint32_t pid) {
    const unsigned long value = pid;
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(display, False);
}

class ScreenSharerXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(kScreenWidth, kScreenHeight), 1900,
                                             skipReason_);
        if (!screen_) GTEST_SKIP() << skipReason_;
        backend_ = platform::MakeX11ScreenCaptureBackend();
    }

    void Share() {
        sharer_ = std::make_unique<ScreenSharer>(backend_, true);
        sharer_->Start(picture_.Send(), [] { return true; }, [this] { ++stopped_; });
    }

    std::string skipReason_;
    std::unique_ptr<test::X11TestScreen> screen_;
    std::shared_ptr<platform::ScreenCaptureBackend> backend_;
    FirstPicture picture_;
    std::atomic<int> stopped_{0};
    std::unique_ptr<ScreenSharer> sharer_;  // last: goes first, while what its functions use still exists
};

TEST_F(ScreenSharerXvfbTest, ReceiverSeesTheScreenScaledWithThePointer) {
    // Smooth gradients with a few large blocks, and a plain grey area for the pointer.
    std::vector<std::uint8_t> screen(std::size_t{kScreenWidth} * kScreenHeight * 4);
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            std::uint8_t* pixel = &screen[(std::size_t(y) * kScreenWidth + x) * 4];
            const bool block = (x / 200 + y / 150) % 3 == 0;
            pixel[0] = block ? 200 : 40;
            pixel[1] = static_cast<std::uint8_t>(y * 255 / kScreenHeight);
            pixel[2] = static_cast<std::uint8_t>(x * 255 / kScreenWidth);
            pixel[3] = 255;
        }
    }
    screen_->PutBgra(0, 0, kScreenWidth, kScreenHeight, screen.data());
    screen_->FillRect(1000, 600, 200, 150, 0x808080);
    Display* display = screen_->connection();
    XDefineCursor(display, screen_->root(), XCreateFontCursor(display, XC_X_cursor));
    XWarpPointer(display, None, screen_->root(), 0, 0, 0, 0, 1100, 675);
    XSync(display, False);

    Share();
    const std::vector<std::uint8_t> seen = picture_.Wait();
    ASSERT_FALSE(seen.empty()) << "no decodable message came";

    const std::vector<std::uint8_t> shown = screen_->ReadBgra(0, 0, kScreenWidth, kScreenHeight);
    ASSERT_EQ(shown.size(), screen.size());
    std::vector<std::uint8_t> expected(seen.size());
    libyuv::ARGBScale(shown.data(), kScreenWidth * 4, kScreenWidth, kScreenHeight, expected.data(), kShareWidth * 4,
                      kShareWidth, kShareHeight, libyuv::kFilterBilinear);
    EXPECT_GT(test::Psnr(seen, expected), 30.0);

    // The pointer's hot spot at (1100, 675) lands at (880, 540); the grey area spans (800, 480)-(960, 600).
    const auto grey = [](const std::array<double, 3>& mean) {
        return std::abs(mean[0] - 128) + std::abs(mean[1] - 128) + std::abs(mean[2] - 128);
    };
    EXPECT_LT(grey(MeanColour(seen, 805, 485, 20, 20)), 20) << "the grey area away from the pointer";
    EXPECT_GT(grey(MeanColour(seen, 874, 534, 12, 12)), 30) << "no pointer drawn at its place";
    EXPECT_EQ(stopped_.load(), 0);
}

TEST_F(ScreenSharerXvfbTest, WindowsOfThisProcessAreLeftOut) {
    if (!backend_->SupportsWindowExclusion()) GTEST_SKIP() << "this X server cannot leave windows out of capture";
    Display* display = screen_->connection();
    test::X11Desktop desktop(display);
    desktop.SetRootBackground(kScreenWidth, kScreenHeight);
    const unsigned long own = desktop.AddWindow(100, 100, 400, 300, 1);
    desktop.Fill(own, 0, 0, 400, 300, 0xFF0000);
    SetOwner(display, own, static_cast<std::uint32_t>(::getpid()));
    const unsigned long other = desktop.AddWindow(900, 100, 400, 300, 2);
    desktop.Fill(other, 0, 0, 400, 300, 0x00FF00);
    SetOwner(display, other, static_cast<std::uint32_t>(::getpid()) + 1);

    Share();
    const std::vector<std::uint8_t> seen = picture_.Wait();
    ASSERT_FALSE(seen.empty()) << "no decodable message came";

    // Inside the windows, away from their edges: (100, 100)-(500, 400) shows as (80, 80)-(400, 320).
    const std::array<double, 3> ownArea = MeanColour(seen, 100, 100, 280, 200);
    const std::array<double, 3> otherArea = MeanColour(seen, 740, 100, 280, 200);
    EXPECT_FALSE(ownArea[2] > 200 && ownArea[1] < 60 && ownArea[0] < 60) << "this process's red window was shared";
    EXPECT_GT(otherArea[1], 200) << "another process's green window is missing";
    EXPECT_LT(otherArea[2], 60);
    // What shows instead is the desktop beneath.
    double expectedRed = 0;
    for (int y = 125; y < 375; ++y) {
        for (int x = 125; x < 475; ++x) expectedRed += desktop.Expected(x, y, {own}) >> 16 & 0xFF;
    }
    EXPECT_NEAR(ownArea[2], expectedRed / (250.0 * 350.0), 25);
}

// Every message of a share, decoded in order as a call's receiver decodes them.
class Receiver {
public:
    Receiver() { state_.SetPresenter(0); }  // the sharer's messages come as the host's

    ScreenSharer::SendFunction Send() {
        return [this](const std::uint8_t* bytes, std::size_t length) {
            std::lock_guard lock(mutex_);
            messages_.emplace_back(bytes, bytes + length);
            came_.notify_all();
            return true;
        };
    }

    // Decodes what came until the latest picture is `width` x `height` and `shows` holds for it; false when that
    // does not happen within 30 seconds.
    template <typename Shows>
    bool WaitFor(int width, int height, Shows shows) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            std::vector<std::vector<std::uint8_t>> taken;
            {
                std::unique_lock lock(mutex_);
                if (!came_.wait_until(lock, deadline, [this] { return !messages_.empty(); })) return false;
                taken.swap(messages_);
            }
            for (const std::vector<std::uint8_t>& message : taken) {
                const auto header = ReadCameraHeader(std::span(message).first(kMessageHeaderBytes));
                if (!header || !decoder_.DecodeShare(*header, message.data() + kMessageHeaderBytes,
                                                     message.size() - kMessageHeaderBytes, state_)) {
                    ++failures;
                }
            }
            bool matches = false;
            state_.WithShareFrame([&](int w, int h, const std::uint8_t* pixels) {
                matches = w == width && h == height && shows(std::vector<std::uint8_t>(pixels, pixels + w * h * 4));
            });
            if (matches) return true;
        }
    }

    int failures = 0;

private:
    std::mutex mutex_;
    std::condition_variable came_;
    std::vector<std::vector<std::uint8_t>> messages_;
    call::CallState state_;
    call::CallMediaDecoder decoder_;
};

// Mean blue, green and red of a rectangle of a picture `pictureWidth` wide.
std::array<double, 3> MeanOf(const std::vector<std::uint8_t>& picture, int pictureWidth, int left, int top, int width,
                             int height) {
    std::array<double, 3> sum{};
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x) {
            const std::uint8_t* pixel = &picture[(std::size_t(y) * pictureWidth + x) * 4];
            for (int channel = 0; channel < 3; ++channel) sum[channel] += pixel[channel];
        }
    }
    for (double& channel : sum) channel /= double(width) * height;
    return sum;
}

bool Near(const std::array<double, 3>& mean, std::uint32_t rgb) {
    return std::abs(mean[0] - (rgb & 0xFF)) < 20 && std::abs(mean[1] - (rgb >> 8 & 0xFF)) < 20 &&
           std::abs(mean[2] - (rgb >> 16 & 0xFF)) < 20;
}

// A display that grows during a share: the capture follows it, the share goes on at the new size, and a receiver
// decodes every message, of the old size and of the new, without an error.
TEST(ScreenSharerResizeXvfbTest, ADisplayThatGrowsIsSharedAtItsNewSize) {
    std::string skipReason;
    // Started at its largest: RandR can then set any smaller size and grow back.
    auto screen = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(1600, 1200), 1920, skipReason);
    if (!screen) GTEST_SKIP() << skipReason;
    if (!screen->SetScreenSize(1024, 768)) GTEST_SKIP() << "this Xvfb cannot change its screen size through RandR";
    constexpr std::uint32_t kBlue = 0x2040C0;
    constexpr std::uint32_t kGreen = 0x20C040;
    screen->FillRect(0, 0, 1024, 768, kBlue);

    test::LogCapture log;
    Receiver receiver;
    std::atomic<int> stopped{0};
    auto sharer = std::make_unique<ScreenSharer>(platform::MakeX11ScreenCaptureBackend(), false);
    sharer->Start(receiver.Send(), [] { return true; }, [&] { ++stopped; });
    EXPECT_TRUE(receiver.WaitFor(1280, 960, [](const std::vector<std::uint8_t>& picture) {
        return Near(MeanOf(picture, 1280, 100, 100, 1000, 700), kBlue);
    })) << "no 1280 x 960 picture of the 1024 x 768 display";

    // Wider than before: 1280 x 720 pictures, whose right quarter shows what lies beyond the old width.
    ASSERT_TRUE(screen->SetScreenSize(1600, 900));
    screen->FillRect(0, 0, 1200, 900, kBlue);
    screen->FillRect(1200, 0, 400, 900, kGreen);
    EXPECT_TRUE(receiver.WaitFor(1280, 720, [](const std::vector<std::uint8_t>& picture) {
        return Near(MeanOf(picture, 1280, 100, 100, 700, 500), kBlue) &&
               Near(MeanOf(picture, 1280, 1000, 100, 260, 500), kGreen);
    })) << "no 1280 x 720 picture of the grown display";
    EXPECT_EQ(receiver.failures, 0) << "messages the receiver could not decode";
    EXPECT_TRUE(sharer->Running());
    EXPECT_EQ(stopped.load(), 0);
    sharer.reset();
    EXPECT_TRUE(log.Contains("[CALL-SHARE] The shared display changed its size or place - capturing it anew."));
}

}  // namespace
}  // namespace vorlyn::share
