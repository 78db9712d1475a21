// Privacy mode with the Qt shields on a private X server of two monitors: the person at the screen sees black on
// every monitor and the pointer still reaches the windows beneath, while the captured picture, which leaves the
// shields out, goes on showing the desktop. Switching off takes the shields down.

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/capture/source/display_source.h"
#include "host/privacy/host_privacy.h"
#include "platform/ui/application.h"
#include "platform/ui/desktop/qt_shield_windows.h"
#include "platform/x11/x11_screen_capture.h"
#include "platform/x11/x11_screen_watch.h"
#include "tests/support/log_capture.h"
#include "tests/support/x11_desktop.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::platform::ui {
namespace {

using namespace std::chrono_literals;
namespace hostprivacy = vorlyn::hostprivacy;

// The root holds two monitors of 160 pixels side by side.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Capture shows the primary monitor, the left half.
constexpr int kCapturedWidth = 160;

// Set in StartCapture and cleared in TearDown before the source is destroyed, so that the hook
// doesn't reach a dead one. Null means that no capture is running.
std::atomic<macdisplay::Source*> g_source{nullptr};

// What the capture pipeline registers: the running source takes the current exclusions.
void RebuildFilter() {
    if (macdisplay::Source* source = g_source.load()) source->RefreshFilter([] {});
}

// Handles Qt's events and the main queue until `done` holds; false after a while.
template <typename Condition>
bool PumpUntil(Condition done) {
    // Events are handled before each check, so the condition sees their effects. It runs on this
    // thread, and is tried about every 10 ms for up to ten seconds.
    for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        QCoreApplication::processEvents();
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The X screen and the Qt application last for the suite, while the desktop, the shield factory
// and the capture source are made anew for a test. The source's callback keeps the newest frame in
// `latest_` under `mutex_`; CapturedMismatches compares it with what the desktop should show,
// while the black checks read the X root instead.
class QtShieldWindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        screen_ = vorlyn::test::X11TestScreen::Start(vorlyn::test::X11TestScreen::ScreenArguments(kWidth, kHeight),
                                                     950, why)
                      .release();
        if (screen_ == nullptr) {
            skipReason_ = new std::string(why);
            return;
        }
        // Both monitors are added before Qt starts, so it finds two screens from the beginning.
        // LEFT covers x 0 to 159 and RIGHT 160 to 319.
        screen_->AddMonitor("LEFT", 0, 0, 160, kHeight, true);
        screen_->AddMonitor("RIGHT", 160, 0, 160, kHeight);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        Application::Start("vorlyn-shield-test");
    }

    void SetUp() override {
        if (skipReason_ != nullptr) GTEST_SKIP() << *skipReason_;
        desktop_ = std::make_unique<vorlyn::test::X11Desktop>(screen_->connection());
        desktop_->SetRootBackground(kWidth, kHeight);
        std::shared_ptr<ShieldWindowFactory> factory = MakeQtShieldWindowFactory();
        // A fatal failure in SetUp keeps the test body from running without a factory.
        ASSERT_TRUE(factory) << "no shield factory on the X server";
        hostprivacy::SetShieldWindowFactory(std::move(factory));
    }

    // The order matters. The hook goes first, so that switching privacy off no longer refreshes
    // the source; `g_source` is cleared before the source it points to is destroyed; the factory
    // goes once the shields are down. The last call lets Qt handle what closing the windows left
    // pending.
    void TearDown() override {
        hostprivacy::SetCaptureFilterRebuildHook(nullptr);
        hostprivacy::Disable();
        g_source = nullptr;
        source_.reset();
        hostprivacy::SetShieldWindowFactory(nullptr);
        QCoreApplication::processEvents();
    }

    void StartCapture() {
        source_ = std::make_unique<macdisplay::Source>(
            [this](const PixelBufferRef& buffer, std::uint64_t, std::uint64_t, const std::vector<PixelRect>&) {
                // The lock lets the source deliver frames from a thread of its own while the test
                // reads them.
                std::lock_guard lock(mutex_);
                latest_ = buffer;
                ++frames_;
            },
            MakeX11ScreenCaptureBackend());
        // The pointer is published before the hook is registered, so the first rebuild already
        // finds the source.
        g_source = source_.get();
        source_->Start();
        hostprivacy::SetCaptureFilterRebuildHook(&RebuildFilter);
    }

    // Pixels of the newest captured frame that differ from the desktop; -1 without a frame of the primary monitor.
    long CapturedMismatches() {
        // Only the reference is taken under the lock. Comparing the 160 * 240 = 38400 pixels
        // happens outside it and doesn't hold up new frames.
        PixelBufferRef frame;
        {
            std::lock_guard lock(mutex_);
            frame = latest_;
        }
        // The result is -1 rather than 0, since 0 means a perfect match and would end the callers'
        // waiting too early.
        if (!frame || frame->width != kCapturedWidth || frame->height != kHeight) return -1;
        long wrong = 0;
        for (std::uint32_t y = 0; y < frame->height; ++y) {
            for (std::uint32_t x = 0; x < frame->width; ++x) {
                const std::uint8_t* p = frame->Row(y) + std::size_t{x} * 4;
                // Bytes lie as blue, green, red; the fourth is ignored. E0 A0 40 becomes 0x40A0E0,
                // the form in which the desktop gives its colours.
                const std::uint32_t got = std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
                if (got != desktop_->Expected(static_cast<int>(x), static_cast<int>(y))) ++wrong;
            }
        }
        return wrong;
    }

    // Whether the root, as the person at the screen sees it, is black all over `frame`.
    bool IsBlack(const PixelRect& frame) { return screen_->IsBlack(frame.x, frame.y, frame.width, frame.height); }

    bool EveryMonitorBlack() {
        const std::vector<PixelRect> frames = CurrentScreenFrames();
        // With fewer than two monitors the answer is no. Otherwise an empty list would pass the
        // loop and count as black.
        if (frames.size() < 2) return false;
        for (const PixelRect& frame : frames) {
            if (!IsBlack(frame)) return false;
        }
        return true;
    }

    static inline std::string* skipReason_ = nullptr;
    static inline vorlyn::test::X11TestScreen* screen_ = nullptr;
    std::unique_ptr<vorlyn::test::X11Desktop> desktop_;
    std::mutex mutex_;
    PixelBufferRef latest_;
    std::uint64_t frames_ = 0;
    std::unique_ptr<macdisplay::Source> source_;
};

TEST_F(QtShieldWindowsTest, EveryMonitorGoesBlackWhileTheCaptureShowsTheDesktopAndOffTakesTheShieldsDown) {
    // The window spans x 120 to 259 and so lies on both monitors; the capture sees only its first
    // 40 columns.
    const unsigned long window = desktop_->AddWindow(120, 40, 140, 100, 1);
    StartCapture();
    // The capture has to match before any shield is up, so that a later difference can be put down
    // to privacy mode.
    ASSERT_TRUE(PumpUntil([&] { return CapturedMismatches() == 0; })) << CapturedMismatches() << " pixels differ";

    // Starts before privacy mode is switched on, and is searched for the message of switching off
    // at the end.
    vorlyn::test::LogCapture log;
    ASSERT_TRUE(hostprivacy::Enable());
    const std::vector<std::uint32_t> shields = hostprivacy::OverlayWindowIds();
    EXPECT_EQ(shields.size(), CurrentScreenFrames().size());
    EXPECT_TRUE(PumpUntil([&] { return EveryMonitorBlack(); })) << "a monitor still shows the desktop";
    EXPECT_TRUE(PumpUntil([&] { return CapturedMismatches() == 0; })) << CapturedMismatches() << " pixels differ";
    // The point (200, 60) lies in the window's part on the right monitor, under that monitor's
    // shield.
    EXPECT_EQ(screen_->WindowUnderPointerAt(200, 60), window) << "a shield took the pointer";

    // Drawn beneath the shields: captured, not seen.
    desktop_->Fill(window, 5, 5, 60, 40, 0x0040A0E0);
    EXPECT_TRUE(PumpUntil([&] { return CapturedMismatches() == 0; })) << CapturedMismatches() << " pixels differ";
    EXPECT_TRUE(EveryMonitorBlack());

    hostprivacy::Disable();
    EXPECT_TRUE(hostprivacy::OverlayWindowIds().empty());
    // Polled, because the screen is repainted only some time after Disable returns. The point (20,
    // 20) is outside the window, so the root background is expected there. The size is checked
    // before the bytes are used, as a failed read may bring fewer.
    EXPECT_TRUE(PumpUntil([&] {
        const std::vector<std::uint8_t> shown = screen_->ReadBgra(20, 20, 1, 1);
        return shown.size() == 4 &&
               (std::uint32_t{shown[2]} << 16 | std::uint32_t{shown[1]} << 8 | shown[0]) == desktop_->Expected(20, 20);
    })) << "the shields are still up";
    EXPECT_FALSE(IsBlack({0, 0, kWidth, kHeight}));
    EXPECT_TRUE(log.Contains("[PRIVACY] Privacy mode OFF - the overlay is down."));
}

TEST_F(QtShieldWindowsTest, ShieldsAreNotMadeOffTheMainThread) {
    std::shared_ptr<ShieldWindowFactory> factory = MakeQtShieldWindowFactory();
    ASSERT_TRUE(factory);
    std::unique_ptr<ShieldWindow> shield;
    // The frame is not empty, so only the thread can be the reason for the refusal. The main
    // thread sits in join without handling events, so MakeShield must return at once and not wait
    // for it; the join also makes `shield` ready to read.
    std::thread([&] { shield = factory->MakeShield({0, 0, 10, 10}); }).join();
    EXPECT_EQ(shield, nullptr);
    // On the main thread, a frame of zero width is refused too.
    EXPECT_EQ(factory->MakeShield({0, 0, 0, 10}), nullptr);
}

}  // namespace
}  // namespace vorlyn::platform::ui
