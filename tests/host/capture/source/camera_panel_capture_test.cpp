// The camera panel's window on a private X server: capture runs while it exists and leaves it out.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calls/camera/camera_windows.h"
#include "host/capture/source/display_source.h"
#include "platform/x11/x11_screen_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/x11_desktop.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::macdisplay {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

class CameraPanelCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(kWidth, kHeight), 880, skipReason_);
        if (!screen_) GTEST_SKIP() << skipReason_;
        desktop_ = std::make_unique<test::X11Desktop>(screen_->connection());
        desktop_->SetRootBackground(kWidth, kHeight);
    }
    // The panel number is process-wide, so it must not reach the next test. gtest calls TearDown
    // even when SetUp skips.
    void TearDown() override { remotecamera::SetPanelWindowNumber(0); }

    std::string skipReason_;
    std::unique_ptr<test::X11TestScreen> screen_;
    // Built on the connection that screen_ owns, so it is declared after it: members are destroyed
    // in reverse order, and the desktop goes first.
    std::unique_ptr<test::X11Desktop> desktop_;
};

TEST_F(CameraPanelCaptureTest, CaptureRunsWhileThePanelExistsAndLeavesItOut) {
    desktop_->AddWindow(10, 10, 200, 150, 1);
    const unsigned long panel = desktop_->AddWindow(120, 60, 160, 120, 2);
    // Set before the source starts, so the panel is already known when capture begins.
    remotecamera::SetPanelWindowNumber(static_cast<std::uint32_t>(panel));

    // The callback captures these by reference, so they are declared before the source and outlive
    // it.
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t mismatches = 0;
    bool exact = false;
    test::LogCapture log;
    Source source(
        [&](const platform::PixelBufferRef& buffer, std::uint64_t, std::uint64_t,
            const std::vector<platform::PixelRect>&) {
            std::size_t wrong = 0;
            for (std::uint32_t y = 0; y < buffer->height; ++y) {
                for (std::uint32_t x = 0; x < buffer->width; ++x) {
                    const std::uint8_t* p = buffer->Row(y) + std::size_t{x} * 4;
                    // Bytes 2, 1 and 0 form the color from high to low; the fourth byte is left
                    // out of the comparison.
                    const std::uint32_t got = std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
                    if (got != desktop_->Expected(static_cast<int>(x), static_cast<int>(y), {panel})) ++wrong;
                }
            }
            std::lock_guard lock(mutex);
            mismatches = wrong;
            // Stays true once a frame has matched in full, while mismatches describes only the
            // latest frame.
            exact = exact || wrong == 0;
            arrived.notify_all();
        },
        platform::MakeX11ScreenCaptureBackend());
    source.Start();
    {
        // The predicate is checked before waiting, so a match that came earlier still counts. The
        // block releases the mutex before Stop, so a callback waiting for it can finish.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(arrived.wait_for(lock, 10s, [&] { return exact; })) << mismatches << " pixels differ";
    }
    source.Stop();
    EXPECT_FALSE(log.Contains("Camera panel pending"));
    EXPECT_TRUE(log.Contains("[CAPTURE] Content filter excludes 1 window(s)"));
}

}  // namespace
}  // namespace vorlyn::macdisplay
