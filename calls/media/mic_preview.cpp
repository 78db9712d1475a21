/*
 * One process-wide microphone test is started and stopped under a mutex. While it runs, the
 * capture passes each frame to a lambda that turns the samples into a level with MicLevel and
 * hands it to the caller's callback.
 */
#include "calls/media/mic_preview.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "calls/audio/audio_capture.h"
#include "foundation/logger.h"
#include "platform/mutex.h"

namespace vorlyn::media {
namespace {

// `running` changes only under the mutex but is atomic, so MicPreviewRunning can read it without
// waiting for a start or stop in progress.
struct MicTest {
    Mutex mutex;
    std::unique_ptr<audio::WasapiLoopbackCapture> capture VORLYN_GUARDED_BY(mutex);
    std::atomic<bool> running{false};
};

MicTest& Test() {
    // Never destroyed, so static destruction at exit does not tear down the mutex and capture
    // under a running test.
    static auto& test = *new MicTest;
    return test;
}

}  // namespace

int MicLevel(std::span<const std::int16_t> samples) {
    if (samples.empty()) return 0;
    double sumOfSquares = 0;
    for (const std::int16_t sample : samples) {
        const double scaled = sample / 32768.0;
        sumOfSquares += scaled * scaled;
    }
    // The fourth root lifts quiet sound. Constant samples of 8192 scale to 0.25, mean square
    // 0.0625, fourth root 0.5, level 70. The clamp takes over from a root mean square of about
    // 0.51.
    const double level = std::round(140.0 * std::sqrt(std::sqrt(sumOfSquares / static_cast<double>(samples.size()))));
    return static_cast<int>(std::clamp(level, 0.0, 100.0));
}

void StartMicPreview(LevelCallback level, const std::string& deviceId) {
    MicTest& test = Test();
    MutexLock lock(test.mutex);
    if (test.running.load()) return;
    const audio::AudioConfig config{.sampleRate = 48000,
                                    .channels = 1,
                                    .bitrate = 64000,
                                    .frameMs = 20,
                                    .loopback = false,
                                    .deviceId = deviceId,
                                    .voice = false};
    // Kept local until the start succeeds: a failed start destroys it on return and leaves the
    // shared state untouched.
    auto capture = std::make_unique<audio::WasapiLoopbackCapture>();
    const auto started = capture->Start(
        config, [level = std::move(level)](const std::int16_t* samples, std::uint32_t frames, std::uint64_t) {
            // Calling an empty std::function would throw, so a missing callback is skipped here.
            if (frames == 0 || !level) return;
            level(MicLevel(std::span(samples, frames)));  // mono: one sample a frame
        });
    const auto& log = common::Logger::GetCoreLogger();
    if (!started) {
        log->error("[MEDIA] Mic test could not start: {}", started.error().ToString());
        return;
    }
    test.capture = std::move(capture);
    test.running.store(true);
    log->info("[MEDIA] Mic test started on '{}'.", deviceId.empty() ? "default input" : deviceId);
}

void StopMicPreview() {
    MicTest& test = Test();
    MutexLock lock(test.mutex);
    // A second stop, or one without a start, returns here, before the null capture could be used.
    if (!test.running.exchange(false)) return;
    test.capture->Stop();
    test.capture.reset();
    common::Logger::GetCoreLogger()->info("[MEDIA] Mic test stopped.");
}

bool MicPreviewRunning() { return Test().running.load(); }

}  // namespace vorlyn::media
