// A capture on a private X server whose screen is resized under it: the capture notices the new size of its monitor
// from RandR's change events, grown as well as shrunk, and stops so that a stream can be made for the monitor as it
// is now, instead of going on with the old rectangle.

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/x11/x11_composite_capture.h"
#include "platform/x11/x11_displays.h"
#include "platform/x11/x11_stream_capture.h"
#include "tests/support/x11_desktop.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::platform {
namespace {

using namespace std::chrono_literals;

// The server starts this large, so that the screen can grow back to it.
constexpr int kLargestWidth = 1600;
constexpr int kLargestHeight = 1200;

struct Resize {
    const char* name;
    int fromWidth, fromHeight;
    int toWidth, toHeight;
};

struct Case {
    Resize resize;
    bool leaveAWindowOut;  // the composed capture rather than the plain one
};

std::string CaseName(const Case& c) { return std::string(c.resize.name) + (c.leaveAWindowOut ? "Composed" : "Plain"); }

void PrintTo(const Case& c, std::ostream* out) { *out << CaseName(c); }

class MonitorWatchTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(kLargestWidth, kLargestHeight), 820,
                                             skipReason_);
        if (!screen_) GTEST_SKIP() << skipReason_;
        const Resize& resize = GetParam().resize;
        if (!screen_->SetScreenSize(resize.fromWidth, resize.fromHeight)) {
            GTEST_SKIP() << "this Xvfb cannot change its screen size through RandR";
        }
        if (GetParam().leaveAWindowOut && !CompositeCaptureAvailable(screen_->name())) {
            GTEST_SKIP() << "this X server cannot leave windows out of capture";
        }
    }

    // Steps the capture until it fails or `limit` passes; the number of frames it delivered meanwhile.
    static std::optional<std::string> StepUntilFailure(X11StreamCapture& capture, std::chrono::seconds limit,
                                                       int& frames) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            X11StreamCapture::Outcome outcome = capture.Step();
            if (outcome.failure) return outcome.failure;
            if (outcome.sample) ++frames;
            pollfd fd{.fd = capture.fd(), .events = POLLIN, .revents = 0};
            const int timeout = capture.TimeoutMs();
            ::poll(&fd, 1, timeout < 0 || timeout > 50 ? 50 : timeout);
        }
        return std::nullopt;
    }

    std::string skipReason_;
    std::unique_ptr<test::X11TestScreen> screen_;
};

TEST_P(MonitorWatchTest, ACaptureStopsOnceItsMonitorTakesAnotherSize) {
    const Resize& resize = GetParam().resize;
    const std::optional<X11DisplayList> displays = ListDisplays();
    ASSERT_TRUE(displays && displays->monitors.size() == 1u);
    const X11Monitor monitor = displays->monitors.front();
    ASSERT_EQ(monitor.width, static_cast<std::uint32_t>(resize.fromWidth));

    std::vector<std::uint32_t> excluded;
    test::X11Desktop desktop(screen_->connection());
    if (GetParam().leaveAWindowOut) {
        excluded.push_back(static_cast<std::uint32_t>(desktop.AddWindow(10, 10, 50, 40, 1)));
    }
    std::string error;
    const StreamConfiguration configuration{0, 0, 1000, 3};
    auto capture = X11StreamCapture::Open(screen_->name(), monitor.id, configuration, excluded, [] {}, error);
    ASSERT_TRUE(capture) << error;

    // Captures the monitor as it is, and nothing stops it meanwhile.
    int frames = 0;
    EXPECT_FALSE(StepUntilFailure(*capture, 1s, frames));
    EXPECT_GT(frames, 0);

    ASSERT_TRUE(screen_->SetScreenSize(resize.toWidth, resize.toHeight));
    const std::optional<std::string> failure = StepUntilFailure(*capture, 20s, frames);
    ASSERT_TRUE(failure) << "the capture went on with the monitor's old rectangle";
    EXPECT_EQ(*failure, "The monitor " + std::to_string(monitor.id) + " changed its size or place");

    // A capture made now has the new size.
    auto again = X11StreamCapture::Open(screen_->name(), monitor.id, configuration, excluded, [] {}, error);
    ASSERT_TRUE(again) << error;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::optional<CaptureSample> sample;
    while (!sample && std::chrono::steady_clock::now() < deadline) {
        X11StreamCapture::Outcome outcome = again->Step();
        ASSERT_FALSE(outcome.failure) << *outcome.failure;
        sample = std::move(outcome.sample);
        pollfd fd{.fd = again->fd(), .events = POLLIN, .revents = 0};
        ::poll(&fd, 1, 50);
    }
    ASSERT_TRUE(sample && sample->buffer);
    EXPECT_EQ(sample->buffer->width, static_cast<std::uint32_t>(resize.toWidth));
    EXPECT_EQ(sample->buffer->height, static_cast<std::uint32_t>(resize.toHeight));
}

constexpr Resize kGrown{"Grown", 1024, 768, 1600, 900};
constexpr Resize kShrunk{"Shrunk", 1600, 900, 1024, 768};

INSTANTIATE_TEST_SUITE_P(Resizes, MonitorWatchTest,
                         ::testing::Values(Case{kGrown, false}, Case{kShrunk, false}, Case{kGrown, true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); });

}  // namespace
}  // namespace vorlyn::platform
