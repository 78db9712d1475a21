// Privacy mode on a private X server: shields blank every monitor on the screen while the captured picture, whose
// content filter leaves the shields out, goes on showing the desktop beneath.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/capture/source/display_source.h"
#include "host/privacy/host_privacy.h"
#include "platform/main_queue.h"
#include "platform/x11/x11_displays.h"
#include "platform/x11/x11_screen_capture.h"
#include "platform/x11/x11_shield_windows.h"
#include "tests/support/log_capture.h"
#include "tests/support/x11_desktop.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::hostprivacy {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// The newest frame of the display source.
class LatestFrame {
public:
    // The callback keeps a bare pointer to this object, so the object must outlive the source that
    // calls it. The unnamed arguments are ignored, since the tests compare whole pictures.
    macdisplay::FrameCallback Callback() {
        return [this](const platform::PixelBufferRef& buffer, std::uint64_t, std::uint64_t,
                      const std::vector<platform::PixelRect>&) {
            std::lock_guard lock(mutex_);
            latest_ = buffer;
            ++count_;
            arrived_.notify_all();
        };
    }
    // A frame newer than the ones taken before; empty after a while without one.
    platform::PixelBufferRef Next() {
        std::unique_lock lock(mutex_);
        // Newness is judged by the counter, not the buffer, so a buffer delivered twice still
        // counts as new. With count_ at 5 and taken_ at 2 the fifth frame is returned at once, the
        // third and fourth are skipped, and the following call waits for a sixth.
        const std::uint64_t seen = taken_;
        if (!arrived_.wait_for(lock, 1s, [&] { return count_ > seen; })) return nullptr;
        taken_ = count_;
        return latest_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    platform::PixelBufferRef latest_;
    std::uint64_t count_ = 0;
    std::uint64_t taken_ = 0;
};

// Counts the pixels whose colour differs from the model. The bytes lie as blue, green, red and a
// fourth that is ignored, so E0 A0 40 becomes 0x40A0E0. The buffer's own size sets the range asked
// of the desktop, so the caller checks that size first.
std::size_t Mismatches(const platform::PixelBuffer& buffer, const test::X11Desktop& desktop) {
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < buffer.height; ++y) {
        for (std::uint32_t x = 0; x < buffer.width; ++x) {
            const std::uint8_t* p = buffer.Row(y) + std::size_t{x} * 4;
            const std::uint32_t got = std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
            if (got != desktop.Expected(static_cast<int>(x), static_cast<int>(y))) ++wrong;
        }
    }
    return wrong;
}

// RebuildFilter captures nothing and reaches the counter and the source through these globals.
// They outlive a single test, so SetUp zeroes the counter and TearDown clears the pointer.
std::atomic<int> g_rebuilds{0};
std::atomic<macdisplay::Source*> g_source{nullptr};

// What the capture pipeline registers: the running source takes the current exclusions.
void RebuildFilter() {
    // Counted before the source is looked up, so a rebuild is tallied even when no capture was
    // started.
    ++g_rebuilds;
    if (macdisplay::Source* source = g_source.load()) source->RefreshFilter([] {});
}

class PrivacyModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(kWidth, kHeight), 840, skipReason_);
        // Skipping leaves SetUp with desktop_ still null, yet GoogleTest runs TearDown all the
        // same, so the cleanup must cope with a half-built fixture.
        if (!screen_) GTEST_SKIP() << skipReason_;
        desktop_ = std::make_unique<test::X11Desktop>(screen_->connection());
        desktop_->SetRootBackground(kWidth, kHeight);
        std::shared_ptr<platform::ShieldWindowFactory> factory = platform::MakeX11ShieldWindowFactory();
        ASSERT_TRUE(factory);
        SetShieldWindowFactory(std::move(factory));
        g_rebuilds = 0;
    }

    void TearDown() override {
        // Taking the hook away first keeps the switch-off below from calling RebuildFilter on a
        // source that is about to go.
        SetCaptureFilterRebuildHook(nullptr);
        Disable();
        if (source_) {
            // Cleared before the source is destroyed, so that RebuildFilter does not load a
            // pointer to a dead object.
            g_source = nullptr;
            source_.reset();
        }
        SetShieldWindowFactory(nullptr);
        // The queue is shared by the whole process; work left on it would otherwise run during a
        // later test.
        platform::MainQueue::Instance().RunPending();
    }

    void StartCapture() {
        source_ = std::make_unique<macdisplay::Source>(frames_.Callback(), platform::MakeX11ScreenCaptureBackend());
        g_source = source_.get();
        source_->Start();
        // Set last, once g_source points at a started source. Enable() refuses while no hook is
        // set, so a test that expects it to succeed calls StartCapture() first.
        SetCaptureFilterRebuildHook(&RebuildFilter);
    }

    // Frames until one shows the model's desktop, pixel for pixel.
    ::testing::AssertionResult CaptureShowsDesktop() {
        // A frame taken before the latest change may still be on its way, so a mismatch leads to
        // another try instead of a failure. The count kept is that of the newest frame of the
        // right size; a failure reporting 0 means no such frame came.
        std::size_t last = 0;
        for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            const platform::PixelBufferRef frame = frames_.Next();
            if (!frame) continue;
            if (frame->width != kWidth || frame->height != kHeight) continue;
            last = Mismatches(*frame, *desktop_);
            if (last == 0) return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << last << " pixels differ from the desktop";
    }

    // Whether the root (what the person at the screen sees) is black everywhere.
    bool ScreenIsBlack() { return screen_->IsBlack(0, 0, kWidth, kHeight); }

    // Runs the main queue until `done` holds or a while passed.
    template <typename Condition>
    static bool PumpUntil(Condition done) {
        for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            // The condition is first checked after a slice of queue work, so the queue gets to run
            // even if the condition already holds.
            platform::MainQueue::Instance().RunFor(50ms);
            if (done()) return true;
        }
        return false;
    }

    std::string skipReason_;
    std::unique_ptr<test::X11TestScreen> screen_;
    std::unique_ptr<test::X11Desktop> desktop_;
    // Declared before source_ and therefore destroyed after it, because the source's callback
    // points into this object.
    LatestFrame frames_;
    std::unique_ptr<macdisplay::Source> source_;
};

TEST_F(PrivacyModeTest, RefusesWithoutTheCaptureRebuildHook) {
    test::LogCapture log;
    EXPECT_FALSE(Enable());
    EXPECT_TRUE(log.Contains("[PRIVACY] The capture pipeline has not registered its filter rebuild hook - refusing"));
    EXPECT_FALSE(IsActive());
    EXPECT_TRUE(OverlayWindowIds().empty());
    EXPECT_FALSE(ScreenIsBlack());
}

TEST_F(PrivacyModeTest, ScreenGoesBlackWhileTheCapturedPictureShowsTheDesktopBeneath) {
    const unsigned long window = desktop_->AddWindow(30, 40, 140, 100, 1);
    StartCapture();
    ASSERT_TRUE(CaptureShowsDesktop());

    test::LogCapture log;
    ASSERT_TRUE(Enable());
    EXPECT_TRUE(log.Contains("[PRIVACY] Privacy mode ON"));
    EXPECT_EQ(OverlayWindowIds().size(), platform::ListDisplays()->monitors.size());
    EXPECT_GE(g_rebuilds.load(), 1);
    EXPECT_TRUE(ScreenIsBlack());
    EXPECT_TRUE(CaptureShowsDesktop());
    EXPECT_FALSE(log.Contains("WILL be captured"));
    // The window covers 30 to 169 across and 40 to 139 down, so (60, 60) lies inside it and the
    // pointer has to pass through the shield to find it.
    EXPECT_EQ(screen_->WindowUnderPointerAt(60, 60), window) << "the shield took the pointer";

    // Moved and drawn beneath the shields.
    desktop_->Move(window, 150, 100);
    EXPECT_TRUE(CaptureShowsDesktop());
    desktop_->Fill(window, 5, 5, 60, 40, 0x0040A0E0);
    EXPECT_TRUE(CaptureShowsDesktop());
    EXPECT_TRUE(ScreenIsBlack());

    // A second switch-on changes nothing.
    const int rebuilds = g_rebuilds.load();
    EXPECT_TRUE(Enable());
    EXPECT_EQ(g_rebuilds.load(), rebuilds);

    Disable();
    EXPECT_TRUE(log.Contains("[PRIVACY] Privacy mode OFF - the overlay is down."));
    EXPECT_TRUE(OverlayWindowIds().empty());
    EXPECT_EQ(g_rebuilds.load(), rebuilds + 1);
    EXPECT_FALSE(ScreenIsBlack());
    const std::vector<std::uint8_t> shown = screen_->ReadBgra(160, 110, 1, 1);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(std::uint32_t{shown[2]} << 16 | std::uint32_t{shown[1]} << 8 | shown[0], desktop_->Expected(160, 110));
    EXPECT_TRUE(CaptureShowsDesktop());
}

TEST_F(PrivacyModeTest, NewMonitorGetsAShieldOfItsOwn) {
    StartCapture();
    screen_->AddMonitor("LEFT", 0, 0, 160, kHeight);
    const std::size_t before = platform::ListDisplays()->monitors.size();
    ASSERT_TRUE(Enable());
    EXPECT_EQ(OverlayWindowIds().size(), before);
    const int rebuilds = g_rebuilds.load();

    test::LogCapture log;
    screen_->AddMonitor("RIGHT", 160, 0, 160, kHeight);
    const std::size_t after = platform::ListDisplays()->monitors.size();
    // Without this the wait below could succeed at once on the old shields and prove nothing.
    ASSERT_GT(after, before);
    // The test thread has to run the main queue itself while it waits for the overlay to follow
    // the new layout.
    EXPECT_TRUE(PumpUntil([&] { return OverlayWindowIds().size() == after; }));
    EXPECT_TRUE(log.Contains("[PRIVACY] Display layout changed - rebuilding the overlay so no screen is left uncovered."));
    EXPECT_GT(g_rebuilds.load(), rebuilds);
    EXPECT_TRUE(ScreenIsBlack());
}

TEST_F(PrivacyModeTest, SwitchingOffWhileOffNeitherLogsNorRebuilds) {
    // With the hook in place a stray rebuild would be counted, which gives the expected zero its
    // meaning.
    SetCaptureFilterRebuildHook(&RebuildFilter);
    test::LogCapture log;
    Disable();
    EXPECT_EQ(g_rebuilds.load(), 0);
    EXPECT_FALSE(log.Contains("[PRIVACY]"));
    EXPECT_FALSE(CursorsBlanked());
}

}  // namespace
}  // namespace vorlyn::hostprivacy
