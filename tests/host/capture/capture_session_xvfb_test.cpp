/*
 * Runs a whole capture session against a private X server and compares the frames it delivers with
 * the pixels the server itself reports. The test draws a pattern, reads it back as the expected
 * picture, then claims ready frames from the tile plane until one matches. It repeats this with a
 * second pattern, stops capture and checks that the threads are gone. The fixture skips the test
 * when no server can be started or an extension is lacking.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/host_capture_session.h"
#include "platform/main_queue.h"
#include "platform/screen_capture.h"
#include "platform/x11/x11_displays.h"
#include "platform/x11/x11_screen_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_test_screen.h"

// Last: Xlib defines macros that clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;

std::size_t ProcessThreadCount() {
    std::size_t count = 0;
    // Linux lists one directory per thread under this path, so counting the entries counts the
    // threads.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// A real capture session on a private X server.
class CaptureSessionXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The capture backend talks to the server from several threads; Xlib's shared extension bookkeeping is
        // only locked once threads are initialised.
        XInitThreads();
        std::string skipReason;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(kScreenWidth, kScreenHeight), 330,
                                             skipReason);
        if (!screen_) GTEST_SKIP() << skipReason;
        if (!platform::ScreenCaptureAvailable()) GTEST_SKIP() << "the X server lacks an extension capture needs";
    }

    void TearDown() override {
        // Ends the session while the X screen still exists, then runs what it left on the main
        // queue.
        session_.reset();
        platform::MainQueue::Instance().RunPending();
    }

    // Stripes of changing colour, so a shifted or mirrored picture cannot match.
    void DrawStripes(unsigned seed) {
        // The blocks are 16 by 10, so 20 by 20 of them cover the 320 by 200 screen exactly.
        for (int y = 0; y < kScreenHeight; y += 10) {
            for (int x = 0; x < kScreenWidth; x += 16) {
                // The multiplier is odd, so different inputs below 2^24 give different colours.
                // Block (0, 0) with seed 1 is 101 * 2654435761, whose low 24 bits are 0xE302D5. A
                // new seed therefore recolours each block, and a stale frame cannot pass for the
                // new one.
                screen_->FillRect(x, y, 16, 10, ((x * 7 + y * 13 + seed * 101) * 2654435761u) & 0xFFFFFF);
            }
        }
    }

    // The server's pixels as B, G, R per pixel.
    std::vector<std::uint8_t> ServerPixels() {
        XImage* image =
            XGetImage(screen_->connection(), screen_->root(), 0, 0, kScreenWidth, kScreenHeight, AllPlanes, ZPixmap);
        std::vector<std::uint8_t> bgr;
        if (image == nullptr) return bgr;
        bgr.reserve(kScreenWidth * kScreenHeight * 3);
        for (int y = 0; y < kScreenHeight; ++y) {
            for (int x = 0; x < kScreenWidth; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                // Splits the pixel from its low byte up: 0xE302D5 is stored as D5, 02, E3.
                bgr.push_back(static_cast<std::uint8_t>(pixel & 0xFF));
                bgr.push_back(static_cast<std::uint8_t>((pixel >> 8) & 0xFF));
                bgr.push_back(static_cast<std::uint8_t>((pixel >> 16) & 0xFF));
            }
        }
        XDestroyImage(image);
        return bgr;
    }

    // Waits for a ready frame equal to `expected` (colour bytes only).
    bool AwaitMatchingFrame(const std::vector<std::uint8_t>& expected) {
        for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
            session_->WaitForReadyFrame(20ms);
            // Held from claim to release, so the slot's pixels are compared and given back under
            // one lock.
            MutexLock lock(session_->Tiles().FrameMutex());
            if (TilePlane::ReadyFrame* taken = session_->Tiles().ClaimNewestLocked()) {
                const TilePlane::ReadyFrame& slot = *taken;
                bool same = slot.width == kScreenWidth && slot.height == kScreenHeight;
                // Frames have four bytes per pixel and the expected picture three: pixel 1
                // compares bytes 4 to 6 with bytes 3 to 5. The fourth byte is ignored.
                for (std::size_t i = 0; same && i < expected.size() / 3; ++i) {
                    same = slot.pixels[i * 4] == expected[i * 3] && slot.pixels[i * 4 + 1] == expected[i * 3 + 1] &&
                           slot.pixels[i * 4 + 2] == expected[i * 3 + 2];
                }
                // Released on a mismatch as well, since the loop goes on to claim newer frames.
                TilePlane::Release(*taken);
                if (same) return true;
            }
        }
        return false;
    }

    // Declared before the session, so the screen is destroyed after it even without TearDown.
    std::unique_ptr<test::X11TestScreen> screen_;
    test::ScopedHome home_;
    test::ScopedEnv noWidth_{"VORLYN_CAPTURE_WIDTH", std::nullopt};
    std::unique_ptr<HostCaptureSession> session_;
};

TEST_F(CaptureSessionXvfbTest, ReadyFramesShowTheServersPixelsAndStopLeavesNoThread) {
    std::shared_ptr<platform::ScreenCaptureBackend> backend = platform::MakeX11ScreenCaptureBackend();
    session_ = std::make_unique<HostCaptureSession>(backend);
    DrawStripes(1);
    session_->Initialize();
    ASSERT_EQ(session_->Configuration().Width(), static_cast<std::uint32_t>(kScreenWidth));
    ASSERT_EQ(session_->Configuration().Height(), static_cast<std::uint32_t>(kScreenHeight));

    // Taken after Initialize, so only threads added by starting capture can raise the count.
    const std::size_t threadsBefore = ProcessThreadCount();
    ASSERT_TRUE(session_->StartCaptureThread());
    EXPECT_TRUE(AwaitMatchingFrame(ServerPixels())) << "the first picture never reached the tile plane";

    DrawStripes(2);
    // The expected pixels are read after the redraw and before the wait begins, so only a frame
    // with the second pattern can match.
    EXPECT_TRUE(AwaitMatchingFrame(ServerPixels())) << "a change on screen never reached the tile plane";
    std::this_thread::sleep_for(500ms);  // let it run a while with the picture still

    session_->StopCaptureThread();
    // A joinable thread object here would mean that stop returned without joining it.
    EXPECT_FALSE(session_->prepareThread.joinable());
    EXPECT_FALSE(session_->captureThread.joinable());
    EXPECT_FALSE(session_->ingestThread.joinable());
    // Threads of the source and the backend may take a moment to be reaped after joining.
    for (auto deadline = std::chrono::steady_clock::now() + 2s;
         ProcessThreadCount() > threadsBefore && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_LE(ProcessThreadCount(), threadsBefore) << "capture left a thread behind";
}

}  // namespace
}  // namespace vorlyn
