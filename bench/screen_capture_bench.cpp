#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
// After benchmark: Xlib defines macros with common names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_shm_image.h"
#include "tests/support/xvfb.h"

namespace {

using vorlyn::platform::PixelBufferPool;
using vorlyn::platform::X11Connection;

// One server for the whole run, big enough for the largest frame; null when Xvfb is missing or will not start.
X11Connection* Server() {
    struct Running {
        std::optional<vorlyn::test::Xvfb> server;
        std::unique_ptr<X11Connection> connection;
    };
    static const std::unique_ptr<Running> running = [] {
        auto result = std::make_unique<Running>();
        const std::optional<std::string> binary = vorlyn::test::FindOnPath("Xvfb");
        if (!binary) return result;
        std::optional<vorlyn::test::Xvfb> started =
            vorlyn::test::Xvfb::Start(*binary, {"-screen", "0", "3840x2160x24"}, 310);
        if (!started) return result;
        result->server.emplace(std::move(*started));
        result->connection = X11Connection::Open(result->server->name());
        return result;
    }();
    return running->connection.get();
}

// What a stream pays per frame: the monitor's rectangle of the root window read into a pool buffer.
void BM_X11ShmCapture(benchmark::State& state) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    X11Connection* connection = Server();
    if (connection == nullptr) {
        state.SkipWithError("Xvfb is not on PATH or did not start");
        return;
    }
    Display* display = connection->display();
    const std::shared_ptr<PixelBufferPool> pool = PixelBufferPool::Create(width, height, 1, nullptr);
    const std::optional<std::size_t> slot = pool ? pool->Acquire() : std::nullopt;
    if (!slot) {
        state.SkipWithError("no shared memory");
        return;
    }
    XShmSegmentInfo info{};
    info.shmid = pool->Segment(*slot).id();
    info.shmaddr = reinterpret_cast<char*>(pool->Segment(*slot).data());
    XImage* image = XShmCreateImage(display, DefaultVisual(display, 0), static_cast<unsigned>(DefaultDepth(display, 0)),
                                    ZPixmap, info.shmaddr, &info, width, height);
    if (image == nullptr || !XShmAttach(display, &info)) {
        state.SkipWithError("the server cannot map the image");
        return;
    }
    XSync(display, False);
    for (auto _ : state) {
        if (!XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes)) {
            state.SkipWithError("XShmGetImage failed");
            break;
        }
        benchmark::DoNotOptimize(info.shmaddr);
    }
    XShmDetach(display, &info);
    XDestroyImage(image);
    XSync(display, False);
    pool->Abandon(*slot);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width * height * 4);
}

// Baseline: copying the same number of bytes within this process.
void BM_FrameMemcpy(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * static_cast<std::size_t>(state.range(1)) * 4;
    const std::vector<std::uint8_t> source(bytes, 0x5A);
    std::vector<std::uint8_t> destination(bytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Wall time: the server does the copying, so the process's own CPU time would hide the cost.
BENCHMARK(BM_X11ShmCapture)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FrameMemcpy)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
