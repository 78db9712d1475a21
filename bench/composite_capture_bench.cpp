#include <poll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
// After benchmark: Xlib defines macros with common names.
#include <X11/Xlib.h>

#include "platform/x11/x11_displays.h"
#include "platform/x11/x11_stream_capture.h"
#include "tests/support/x11_desktop.h"
#include "tests/support/x11_test_screen.h"

namespace {

using vorlyn::platform::X11StreamCapture;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// One 1920x1080 desktop for the whole run: a published background, a full-screen application window, two smaller
// ones, and a 640x480 panel and a full-screen shield to leave out. Null when Xvfb is missing or will not start.
struct Desktop {
    std::unique_ptr<vorlyn::test::X11TestScreen> screen;
    std::unique_ptr<vorlyn::test::X11Desktop> desktop;
    std::uint32_t monitor = 0;
    unsigned long busy = 0;  // drawn into every frame
    unsigned long panel = 0;
    unsigned long shield = 0;
};

Desktop* TheDesktop() {
    static const std::unique_ptr<Desktop> running = [] {
        auto result = std::make_unique<Desktop>();
        std::string why;
        result->screen =
            vorlyn::test::X11TestScreen::Start(vorlyn::test::X11TestScreen::ScreenArguments(kWidth, kHeight), 920, why);
        if (!result->screen) return std::unique_ptr<Desktop>();
        const std::optional<vorlyn::platform::X11DisplayList> displays = vorlyn::platform::ListDisplays();
        if (!displays || displays->monitors.empty()) return std::unique_ptr<Desktop>();
        result->monitor = displays->monitors.front().id;
        result->desktop = std::make_unique<vorlyn::test::X11Desktop>(result->screen->connection());
        result->desktop->SetRootBackground(kWidth, kHeight);
        result->busy = result->desktop->AddWindow(0, 0, kWidth, kHeight, 1);
        result->desktop->AddWindow(200, 150, 900, 600, 2);
        result->desktop->AddWindow(1300, 50, 500, 300, 3);
        result->panel = result->desktop->AddWindow(1200, 500, 640, 480, 4);
        result->shield = result->desktop->AddWindow(0, 0, kWidth, kHeight, 5);
        XUnmapWindow(result->screen->connection(), result->shield);
        XSync(result->screen->connection(), False);
        return result;
    }();
    return running.get();
}

// What a stream pays per frame after a small change beneath the windows: the plain capture of the monitor
// (nothing left out) against the composed one leaving out the 640x480 panel or a full-screen shield.
void CaptureAfterAChange(benchmark::State& state, bool leavePanelOut, bool shieldUp) {
    Desktop* desktop = TheDesktop();
    if (desktop == nullptr) {
        state.SkipWithError("Xvfb is not on PATH or did not start");
        return;
    }
    Display* display = desktop->screen->connection();
    if (shieldUp) {
        XMapRaised(display, desktop->shield);
        XSync(display, False);
    }
    std::vector<std::uint32_t> excluded;
    if (leavePanelOut) excluded.push_back(static_cast<std::uint32_t>(desktop->panel));
    if (shieldUp) excluded.push_back(static_cast<std::uint32_t>(desktop->shield));
    std::string error;
    const vorlyn::platform::StreamConfiguration configuration{kWidth, kHeight, 0, 3};
    std::unique_ptr<X11StreamCapture> capture =
        X11StreamCapture::Open(desktop->screen->name(), desktop->monitor, configuration, excluded, [] {}, error);
    if (!capture) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::uint32_t colour = 0;
    for (auto _ : state) {
        // A small change in the application window, beneath the panel's corner.
        desktop->desktop->Fill(desktop->busy, 1170, 470, 64, 64, ++colour & 0xFFFFFF);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (true) {
            if (std::chrono::steady_clock::now() > deadline) {
                state.SkipWithError("no frame followed the change");
                break;
            }
            X11StreamCapture::Outcome outcome = capture->Step();
            if (outcome.failure) {
                state.SkipWithError(outcome.failure->c_str());
                break;
            }
            if (outcome.sample) {
                benchmark::DoNotOptimize(outcome.sample->buffer->data);
                break;
            }
            pollfd fd{.fd = capture->fd(), .events = POLLIN, .revents = 0};
            ::poll(&fd, 1, 5);
        }
    }
    capture.reset();
    if (shieldUp) {
        XUnmapWindow(display, desktop->shield);
        XSync(display, False);
    }
}

void BM_PlainCapture1080p(benchmark::State& state) { CaptureAfterAChange(state, false, false); }
void BM_ComposedCaptureOneWindowLeftOut1080p(benchmark::State& state) { CaptureAfterAChange(state, true, false); }
void BM_ComposedCaptureBeneathFullScreenShield1080p(benchmark::State& state) { CaptureAfterAChange(state, false, true); }

// Wall time: the server does most of the work.
BENCHMARK(BM_PlainCapture1080p)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ComposedCaptureOneWindowLeftOut1080p)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ComposedCaptureBeneathFullScreenShield1080p)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
