/*
 * Captures the microphone once for all subscribers, removes echo, measures the speech level,
 * encodes each frame and queues a copy per subscriber. The first subscription starts the capture
 * and the last one to leave stops it. A second capture of the speaker mix feeds the echo
 * reference; when it fails, the application's own playback serves instead. The mutex guards the
 * queues and the start and stop state, while the encoder and canceller are used without it on the
 * delivering thread. A stop therefore has to end that thread's deliveries before it clears them.
 */
#include "host/session/media/mic_broadcaster.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "calls/audio/aec_reference.h"
#include "calls/media/media_devices.h"
#include "calls/registry/media_gate.h"
#include "calls/state/call_state.h"
#include "foundation/logger.h"

namespace vorlyn::hostaudio {

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFrameMs = 20;
// The speech level is 0 up to −50 dBFS and reaches 1 at −14 dBFS.
constexpr double kSilentRms = 0.00316227766;
constexpr double kFloorDb = 50.0;
constexpr double kRangeDb = 36.0;

auto MicBroadcasterLog() { return common::Logger::GetCoreLogger(); }

audio::AudioConfig MicrophoneConfig(const std::string& deviceId) {
    return {.sampleRate = kRate,
            .channels = 1,
            .bitrate = MicBroadcaster::kBitrateBps,
            .frameMs = kFrameMs,
            .loopback = false,
            .deviceId = deviceId,
            .voice = true};
}

// Everything the speakers play, this application's own playback included: the echo reference.
const audio::AudioConfig& SpeakerMixConfig() {
    // Static because the speaker callback reads the channel count from it again for each delivery,
    // so capture and reference agree on the format.
    static const audio::AudioConfig config{.sampleRate = kRate,
                                           .channels = 2,
                                           .frameMs = kFrameMs,
                                           .loopback = true,
                                           .captureFullMix = true,
                                           .includeOwnAudio = true};
    return config;
}

// Maps the RMS of the samples to 0..1 on a decibel scale. An RMS of 0.1 is -20 dBFS, giving (-20 +
// 50) / 36, about 0.83; -32 dBFS gives 0.5.
float SpeechLevel(const std::vector<std::int16_t>& samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0;
    for (const std::int16_t sample : samples) {
        const double value = sample / 32768.0;
        sum += value * value;
    }
    const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
    // Also keeps digital silence, an RMS of 0, away from the logarithm.
    if (rms <= kSilentRms) return 0.0f;
    return static_cast<float>(std::clamp((20.0 * std::log10(rms) + kFloorDb) / kRangeDb, 0.0, 1.0));
}

std::uint64_t SteadyMillis() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

// Only the microphone's delivering thread uses it while a capture runs; start and stop touch it
// while no microphone capture delivers.
struct MicBroadcaster::Pipeline {
    std::unique_ptr<audio::AudioEngine> encoder;
    std::uint16_t channels = 1;
    audio::EchoCanceller canceller;
    // The cleaned samples go straight into the frame to encode, reused frame after frame.
    audio::AudioFrame frame{.sampleRate = kRate, .channels = 1};
};

// Touching the echo reference here makes sure it exists before a capture callback writes to it.
MicBroadcaster::MicBroadcaster() : pipeline_(std::make_unique<Pipeline>()) { (void)audio::AecReference::Instance(); }

MicBroadcaster::~MicBroadcaster() {
    vorlyn::MutexLock lock(mutex_);
    StopCaptureLocked(lock);
}

MicBroadcaster& MicBroadcaster::Instance() {
    static MicBroadcaster* const broadcaster = new MicBroadcaster();
    return *broadcaster;
}

std::unique_ptr<MicBroadcaster> MicBroadcaster::CreateForTest() {
    return std::unique_ptr<MicBroadcaster>(new MicBroadcaster());
}

// Returns true with the capture running, whether it was started now or earlier. On failure it
// undoes what it had set up, so a later call can try again from the same state.
bool MicBroadcaster::StartCaptureLocked(vorlyn::MutexLock& lock) {
    // A stop releases the mutex partway through. Without this wait, a start could build a new
    // encoder in that gap and the finishing stop would destroy it.
    startStopDone_.wait(lock.native(), [this]() VORLYN_REQUIRES(mutex_) { return !stopping_; });
    if (capturing_) return true;

    Pipeline& pipeline = *pipeline_;
    std::string device = endpoint_;
    pipeline.encoder = audio::CreateAudioEngine();
    // The encoder comes first because a failure here leaves no capture or echo reference to undo.
    if (!pipeline.encoder->Initialize(MicrophoneConfig(device))) {
        pipeline.encoder.reset();
        return false;
    }
    pipeline.channels = MicrophoneConfig(device).channels;
    pipeline.canceller.Reset();
    audio::AecReference& reference = audio::AecReference::Instance();
    reference.Reset();
    reference.UseSpeakerMix(true);
    // Set before the attempt: StartSpeakerMixLocked only has to switch back when it fails, and
    // that failure does not prevent the microphone from starting.
    usingSpeakerMix_ = true;
    StartSpeakerMixLocked();

    if (!device.empty() && !media::AudioDeviceStillPresent(device)) {
        MicBroadcasterLog()->warn("[AUDIO] Microphone '{}' is gone; using the default input.", device);
        // Only the local copy is cleared. endpoint_ keeps the choice, so a later start tries the
        // chosen microphone again.
        device.clear();
    }
    micCapture_ = std::make_unique<audio::WasapiLoopbackCapture>();
    auto started = micCapture_->Start(
        MicrophoneConfig(device),
        [this](const std::int16_t* samples, std::uint32_t frames, std::uint64_t timeUs) {
            OnCapturedFrame(samples, frames, timeUs);
        });
    if (!started) {
        MicBroadcasterLog()->warn("[AUDIO] Microphone unavailable: {}", started.error().message);
        micCapture_.reset();
        // The speaker capture can be destroyed with the mutex held because its callback writes
        // only to the echo reference and does not take this mutex.
        speakerMixCapture_.reset();
        UsePlaybackReferenceLocked();
        pipeline.encoder.reset();
        return false;
    }
    capturing_ = true;
    // Set last, once the encoder, reference and captures are in place, since OnCapturedFrame tests
    // it before anything else.
    delivering_.store(true);
    return true;
}

void MicBroadcaster::StartSpeakerMixLocked() {
    speakerMixCapture_ = std::make_unique<audio::WasapiLoopbackCapture>();
    auto started = speakerMixCapture_->Start(
        SpeakerMixConfig(), [](const std::int16_t* samples, std::uint32_t frames, std::uint64_t /*timeUs*/) {
            audio::AecReference::Instance().WriteSpeakerMix(samples, frames, SpeakerMixConfig().channels, kRate);
        });
    if (started) return;
    speakerMixCapture_.reset();
    UsePlaybackReferenceLocked();
    MicBroadcasterLog()->warn("[AEC] Speaker mix unavailable; using VorlYN playback reference: {}",
                              started.error().message);
}

void MicBroadcaster::UsePlaybackReferenceLocked() {
    audio::AecReference::Instance().UseSpeakerMix(false);
    usingSpeakerMix_ = false;
}

// Does nothing when no capture runs. It gives up the mutex while the captures shut down, so
// callers must not assume that guarded state is unchanged afterwards.
void MicBroadcaster::StopCaptureLocked(vorlyn::MutexLock& lock) {
    startStopDone_.wait(lock.native(), [this]() VORLYN_REQUIRES(mutex_) { return !stopping_; });
    if (!capturing_) return;
    // These flags change before the mutex is released: a callback already waiting for it then sees
    // capturing_ false and returns, later callbacks return without locking, and stopping_ holds
    // back other starts and stops.
    capturing_ = false;
    delivering_.store(false);
    stopping_ = true;
    std::unique_ptr<audio::WasapiLoopbackCapture> mic = std::move(micCapture_);
    std::unique_ptr<audio::WasapiLoopbackCapture> speakerMix = std::move(speakerMixCapture_);
    // The microphone's thread may be waiting for the mutex in OnCapturedFrame: stop it unlocked.
    // The mutex is held again before `lock` is used or given back.
    mutex_.unlock();
    mic.reset();
    speakerMix.reset();
    audio::AecReference::Instance().UseSpeakerMix(false);
    mutex_.lock();
    usingSpeakerMix_ = false;
    // Cleared only after the microphone capture is gone, because OnCapturedFrame uses the encoder
    // and canceller without holding the mutex.
    pipeline_->encoder.reset();
    pipeline_->canceller.Reset();
    stopping_ = false;
    startStopDone_.notify_all();
}

// Runs on the capture's thread. It locks twice, briefly, and does the echo cancelling and encoding
// in between without the mutex, so subscribers taking frames are not held up by that work.
void MicBroadcaster::OnCapturedFrame(const std::int16_t* samples, std::uint32_t frames, std::uint64_t timeUs) {
    if (!delivering_.load()) return;
    {
        vorlyn::MutexLock lock(mutex_);
        if (!capturing_) return;
        // A speaker capture that died would leave the reference without new sound. Switching
        // clears usingSpeakerMix_, so the warning appears once and not for each frame.
        if (usingSpeakerMix_ && speakerMixCapture_ && !speakerMixCapture_->IsRunning()) {
            UsePlaybackReferenceLocked();
            MicBroadcasterLog()->warn("[AEC] Speaker mix stopped; using VorlYN playback reference.");
        }
    }
    Pipeline& pipeline = *pipeline_;
    audio::AudioFrame& frame = pipeline.frame;
    // The canceller takes a count of samples, not frames: 20 ms at 48 kHz in mono is 960 × 1 =
    // 960.
    pipeline.canceller.Process(samples, frames * pipeline.channels, frame.pcm);
    // Measured after echo cancelling, so that sound from the speakers counts as little as possible
    // as local speech. It is submitted even if encoding then yields no packet.
    call::SubmitLocalSpeechLevel(SpeechLevel(frame.pcm), SteadyMillis());

    frame.channels = pipeline.channels;
    frame.frames = frames;
    frame.timestamp = timeUs;
    auto packet = pipeline.encoder->EncodeFrame(frame);
    if (!packet) return;
    const EncodedAudioFrame encoded{.sequence = packet->sequence,
                                    .captureTimeUs = packet->timestamp,
                                    .sampleRate = kRate,
                                    .channels = 1,
                                    .frameMs = kFrameMs,
                                    .payload = std::move(packet->data),
                                    .capturePid = 0,
                                    .playbackExcluded = false};
    {
        vorlyn::MutexLock lock(mutex_);
        subscribers_.Publish(encoded);
    }
    // Subscribers share one condition variable, so all are woken and each checks its own queue.
    framesChanged_.notify_all();
}

void MicBroadcaster::SetEndpoint(const std::string& endpoint) {
    vorlyn::MutexLock lock(mutex_);
    if (endpoint == endpoint_) return;
    // Stored before the restart, so whichever thread starts the capture next uses the new device.
    // Existing subscriptions keep their ids and queues throughout.
    endpoint_ = endpoint;
    if (!capturing_) return;
    StopCaptureLocked(lock);
    if (!StartCaptureLocked(lock)) {
        MicBroadcasterLog()->warn(
            "[AUDIO] Microphone could not restart on '{}'; subscribers get no frames until it starts.",
            endpoint_.empty() ? std::string("the default input") : endpoint_);
    }
}

std::string MicBroadcaster::Endpoint() const {
    vorlyn::MutexLock lock(mutex_);
    return endpoint_;
}

std::uint64_t MicBroadcaster::Subscribe() {
    if (!media::MediaGate::Instance().microphoneOn.load()) return 0;
    vorlyn::MutexLock lock(mutex_);
    // Starting comes before adding, so a failed start leaves no subscriber behind. For later
    // subscribers it returns at once because the capture already runs.
    if (!StartCaptureLocked(lock)) return 0;
    return subscribers_.Add();
}

void MicBroadcaster::Unsubscribe(std::uint64_t id) {
    {
        vorlyn::MutexLock lock(mutex_);
        // Remove is false for an unknown or already removed id, so a repeated call cannot trigger
        // a stop. With two subscribers, the first to leave only lowers the count to 1.
        if (subscribers_.Remove(id) && subscribers_.Count() == 0) StopCaptureLocked(lock);
    }
    // Wakes a thread still waiting on the removed id, which then finds it gone and returns false
    // without sitting out its time-out.
    framesChanged_.notify_all();
}

bool MicBroadcaster::WaitForFrame(std::uint64_t id, EncodedAudioFrame& frame, std::uint32_t timeoutMs) {
    const std::chrono::milliseconds timeout(timeoutMs);
    {
        vorlyn::MutexLock lock(mutex_);
        if (subscribers_.Contains(id)) {
            // The wait releases the mutex while it sleeps, so frames can be published and
            // subscribers can leave meanwhile.
            return hostmedia::WaitAndPop(subscribers_, framesChanged_, lock.native(), id, frame, timeout);
        }
    }
    // A caller looping on a stale id does not spin.
    std::this_thread::sleep_for(timeout);
    return false;
}

bool MicBroadcaster::CaptureAvailable() const {
    vorlyn::MutexLock lock(mutex_);
    // capturing_ records that a start succeeded and stays true if the capture later dies by
    // itself, so the capture is asked as well.
    return capturing_ && micCapture_ && micCapture_->IsRunning();
}

bool MicBroadcaster::UsingSpeakerMix() const {
    vorlyn::MutexLock lock(mutex_);
    return usingSpeakerMix_;
}

}  // namespace vorlyn::hostaudio
