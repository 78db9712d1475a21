/*
 * Opens a platform capture stream on the system output or a microphone and passes its samples
 * through a shared tap state to the caller's callback. Start builds a fresh Private, sets up the
 * tap and then opens the stream. Stop lowers the running flag, closes the stream and drops the
 * callback, in that order. The mutex covers the stream and its format, while the running flag and
 * the counters are read from the tap without it.
 */
#include "calls/audio/audio_capture.h"

#include <fmt/format.h>

#include "foundation/logger.h"
#include "platform/audio/capture_stream.h"
#include "platform/mutex.h"

namespace vorlyn::audio {

namespace {

auto AudioCaptureLog() { return common::Logger::GetCoreLogger(); }

// Every failure of Start has this code and category; just the message tells them apart.
std::unexpected<common::Error> Unavailable(std::string_view message) {
    return common::Fail(common::ErrorCode::CodecOpenFailed, message, common::ErrorCategory::AudioQueue);
}

}  // namespace

struct WasapiLoopbackCapture::Private {
    vorlyn::Mutex mutex;  // start-up and Stop
    AudioDeviceFormat format VORLYN_GUARDED_BY(mutex);
    std::shared_ptr<AudioTapState> tap = std::make_shared<AudioTapState>();
    platform::audio::CaptureStream stream VORLYN_GUARDED_BY(mutex);
    bool micMode VORLYN_GUARDED_BY(mutex) = false;
};

// Created here so that Stop and the getters have a state to work on before the first Start.
WasapiLoopbackCapture::WasapiLoopbackCapture() : private_(std::make_shared<Private>()) {}

WasapiLoopbackCapture::~WasapiLoopbackCapture() { Stop(); }

std::expected<void, common::Error> WasapiLoopbackCapture::Start(const AudioConfig& config, CaptureCallback callback) {
    if (private_->tap->running.load()) return {};
    // Closes a stream that an earlier Stop, called from the delivering thread, had to leave open.
    Stop();
    // A new tap restarts the counters and keeps late blocks of an old stream, which holds the old
    // tap, away from the new callback.
    private_ = std::make_shared<Private>();
    Private& p = *private_;
    AudioTapState& tap = *p.tap;
    tap.SetCallback(std::move(callback));
    tap.channels = config.channels;
    tap.sampleRate = config.sampleRate;
    // Samples per channel: 48000 Hz at 20 ms gives 960. The rate is divided first, so 44100 Hz
    // gives 880, and a rate below 1000 gives 0, which is refused below.
    tap.frameSamples = (config.frameMs != 0 ? config.frameMs : 20) * (config.sampleRate / 1000);
    tap.pending.clear();

    vorlyn::MutexLock lock(p.mutex);
    p.micMode = !config.loopback;
    // Filled in before the checks, so DeviceFormat describes the request even when Start fails;
    // the name is a placeholder until the stream is open.
    p.format = {config.sampleRate, config.channels, 16, p.micMode ? "Default input" : "System output monitor", false};
    // Leaving a process out concerns the system sound alone; for a microphone the id is ignored.
    if (!p.micMode && config.processId != 0) {
        return Unavailable(fmt::format("the system sound cannot leave process {} out here", config.processId));
    }
    if (config.channels == 0 || tap.frameSamples == 0) return Unavailable("unsupported capture format");

    // Raised before Open so that it already stands if a block arrives before Open returns; a
    // failed Open takes it back.
    tap.running.store(true);
    const platform::audio::PcmFormat format{config.sampleRate, config.channels, tap.frameSamples};
    const auto source = p.micMode ? platform::audio::CaptureStream::Source::Microphone
                                  : platform::audio::CaptureStream::Source::SystemOutput;
    // The stream holds the tap state for as long as it can deliver.
    auto opened = p.stream.Open(source, config.deviceId, format,
                                [tap = p.tap](std::span<const std::int16_t> samples) { tap->Deliver(samples); });
    if (!opened) {
        tap.running.store(false);
        tap.SetCallback(nullptr);
        return Unavailable(opened.error());
    }
    p.format.deviceName = p.stream.DeviceName();
    if (p.micMode) {
        AudioCaptureLog()->info("WasapiLoopbackCapture: microphone live ({} Hz, {} ch, {}-sample frames)",
                                config.sampleRate, config.channels, tap.frameSamples);
    } else {
        AudioCaptureLog()->info(
            "WasapiLoopbackCapture: system-audio tap live ({} Hz, {} ch, {}-sample frames, own output included)",
            config.sampleRate, config.channels, tap.frameSamples);
    }
    return {};
}

// Works on a capture that was never started or is already stopped, as Start and the destructor
// call it regardless.
void WasapiLoopbackCapture::Stop() {
    Private& p = *private_;
    {
        vorlyn::MutexLock lock(p.mutex);
        p.tap->running.store(false);
        // From the delivering thread the stream cannot end itself; it delivers nothing more once
        // the callback is gone and closes with the next Start, Stop or the destructor.
        if (!p.stream.InStreamThread()) p.stream.Close();
        p.micMode = false;
    }
    p.tap->SetCallback(nullptr);
    AudioCaptureLog()->info("WasapiLoopbackCapture: system-audio tap stopped ({} frames captured)",
                            p.tap->framesCaptured.load());
}

bool WasapiLoopbackCapture::IsRunning() const {
    Private& p = *private_;
    // A stopped capture answers without the mutex; past this point a stream that failed by itself
    // also counts as not running.
    if (!p.tap->running.load()) return false;
    vorlyn::MutexLock lock(p.mutex);
    return !p.stream.Failed();
}

AudioDeviceFormat WasapiLoopbackCapture::DeviceFormat() const {
    vorlyn::MutexLock lock(private_->mutex);
    return private_->format;
}

// The counters live in the tap, so they stay readable after Stop, until the next Start replaces
// it.
std::uint64_t WasapiLoopbackCapture::FramesCaptured() const { return private_->tap->framesCaptured.load(); }
std::uint64_t WasapiLoopbackCapture::DiscontinuityCount() const { return private_->tap->discontinuities.load(); }

}  // namespace vorlyn::audio
