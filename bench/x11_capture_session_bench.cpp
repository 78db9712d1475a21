// What a stream pays for one full-screen change at 1080p and 4K: X11CaptureSession::Step, which reads the monitor
// through XShm into a pool buffer and hands it out opaque, beside a memcpy of the same bytes in this process.
// The screen is repainted (outside the timing) before every frame so each Step has damage to take.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/clock.h"
#include "platform/x11/x11_capture_session.h"
#include "tests/support/x11_test_screen.h"

namespace {

using vorlyn::platform::X11CaptureSession;

// One 4K server for the whole run; null when Xvfb is missing or will not start.
vorlyn::test::X11TestScreen* Screen() {
    static const std::unique_ptr<vorlyn::test::X11TestScreen> screen = [] {
        std::string skipReason;
        return vorlyn::test::X11TestScreen::Start(vorlyn::test::X11TestScreen::ScreenArguments(3840, 2160), 330,
                                                  skipReason);
    }();
    return screen.get();
}

void BM_X11CaptureSessionStep(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    vorlyn::test::X11TestScreen* screen = Screen();
    if (screen == nullptr) {
        state.SkipWithError("Xvfb is not on PATH or did not start");
        return;
    }
    static std::uint32_t monitorCount = 0;
    const std::string name = "BENCH" + std::to_string(++monitorCount);
    const std::uint32_t monitor = screen->AddMonitor(name.c_str(), 0, 0, width, height);
    std::string error;
    vorlyn::platform::StreamConfiguration configuration;
    configuration.minimumFrameIntervalUs = 0;
    configuration.queueDepth = 2;
    std::unique_ptr<X11CaptureSession> session =
        X11CaptureSession::Open(screen->name(), monitor, configuration, [] {}, error);
    if (!session) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::uint32_t colour = 0x102030;
    for (auto _ : state) {
        screen->FillRect(0, 0, width, height, colour += 0x010101);
        std::optional<vorlyn::platform::CaptureSample> sample;
        double seconds = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!sample && std::chrono::steady_clock::now() < deadline) {
            const std::int64_t start = vorlyn::platform::SteadyNanoseconds();
            X11CaptureSession::Outcome outcome = session->Step();
            seconds = static_cast<double>(vorlyn::platform::SteadyNanoseconds() - start) / 1e9;
            if (outcome.failure) {
                state.SkipWithError(outcome.failure->c_str());
                return;
            }
            sample = std::move(outcome.sample);
        }
        if (!sample) {
            state.SkipWithError("no frame came");
            return;
        }
        state.SetIterationTime(seconds);
        benchmark::DoNotOptimize(sample->buffer.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width * height * 4);
}

// Baseline: copying the same number of bytes within this process, timed the same way.
void BM_CaptureFrameMemcpy(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * static_cast<std::size_t>(state.range(1)) * 4;
    const std::vector<std::uint8_t> source(bytes, 0x5A);
    std::vector<std::uint8_t> destination(bytes);
    for (auto _ : state) {
        const std::int64_t start = vorlyn::platform::SteadyNanoseconds();
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::ClobberMemory();
        state.SetIterationTime(static_cast<double>(vorlyn::platform::SteadyNanoseconds() - start) / 1e9);
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_X11CaptureSessionStep)->Args({1920, 1080})->Args({3840, 2160})->UseManualTime()->Unit(
    benchmark::kMicrosecond);
BENCHMARK(BM_CaptureFrameMemcpy)->Args({1920, 1080})->Args({3840, 2160})->UseManualTime()->Unit(
    benchmark::kMicrosecond);

}  // namespace
