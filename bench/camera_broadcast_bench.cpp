#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "calls/registry/media_gate.h"
#include "host/session/camera/camera_broadcaster.h"
#include "platform/camera/test_pattern_camera.h"

namespace {

namespace cam = vorlyn::platform::camera;

constexpr auto kThirtyFpsInterval = std::chrono::microseconds(33'333);
constexpr std::uint32_t kPictures = 15;  // one second of the test-pattern camera, replayed in a loop

// Baseline: the time a 30 fps camera leaves between two pictures.
void BM_CameraFrameInterval30fps(benchmark::State& state) {
    for (auto _ : state) std::this_thread::sleep_for(kThirtyFpsInterval);
}
BENCHMARK(BM_CameraFrameInterval30fps)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 640 x 480 camera picture from capture to an encoded frame in a subscriber's hands: the broadcaster's
// encode and distribution with one subscriber draining every frame.
void BM_CameraBroadcastOnePicture(benchmark::State& state) {
    auto& gate = vorlyn::media::MediaGate::Instance();
    const bool cameraWasOn = gate.cameraOn.exchange(true);
    std::vector<std::vector<std::uint8_t>> pictures(
        kPictures, std::vector<std::uint8_t>(std::size_t{cam::kTestPatternWidth} * cam::kTestPatternHeight * 4));
    for (std::uint32_t i = 0; i < kPictures; ++i) cam::DrawTestPattern({.frameNumber = i}, pictures[i]);

    vorlyn::camera::CameraBroadcaster broadcaster;
    const std::uint64_t id = broadcaster.Subscribe();
    vorlyn::camera::EncodedCameraFrame frame;
    std::uint64_t bytes = 0;
    std::uint32_t index = 0;
    for (auto _ : state) {
        const auto& picture = pictures[index++ % kPictures];
        broadcaster.SubmitCapturedFrame(cam::kTestPatternWidth, cam::kTestPatternHeight, picture.data(),
                                        picture.size());
        if (!broadcaster.WaitForFrame(id, frame, 0)) {
            state.SkipWithError("no frame came out");
            break;
        }
        bytes += frame.bytes.size();
    }
    broadcaster.Unsubscribe(id);
    gate.cameraOn.store(cameraWasOn);
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    state.counters["frame_interval_30fps_ms"] =
        std::chrono::duration<double, std::milli>(kThirtyFpsInterval).count();
}
BENCHMARK(BM_CameraBroadcastOnePicture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
