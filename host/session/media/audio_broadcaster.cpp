/*
 * Captures the machine's sound, encodes it once as Opus and publishes each packet to all
 * subscribers. Capture starts on demand in Subscribe or WaitForFrame and ends when the last
 * subscriber leaves. Frames come in through OnCapturedFrame on the capture's thread, and
 * `framesChanged_` then wakes the waiting readers. One mutex guards the shared state, but it has
 * to be given up while a capture is torn down; `stopping_` keeps other starts and stops out during
 * that gap.
 */
#include "host/session/media/audio_broadcaster.h"

#include <unistd.h>

#include "foundation/logger.h"
#include "platform/clock.h"

namespace vorlyn::hostaudio {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartRetry = 2s;

auto Log() { return common::Logger::GetCoreLogger(); }

// At 48000 Hz a 20 ms frame holds 960 samples per channel. The bitrate here is only a default; the
// encoder is set up with `bitrate_` instead.
const audio::AudioConfig& CaptureConfig() {
    static const audio::AudioConfig config{.sampleRate = 48000,
                                           .channels = 2,
                                           .bitrate = AudioBroadcaster::kDefaultBitrateBps,
                                           .frameMs = 20,
                                           .loopback = true,
                                           .voice = false};
    return config;
}

std::int32_t ThisProcess() { return static_cast<std::int32_t>(::getpid()); }

}  // namespace

AudioBroadcaster& AudioBroadcaster::Instance() {
    static AudioBroadcaster* const broadcaster = new AudioBroadcaster();
    return *broadcaster;
}

// Call with the mutex held through `lock`; true means a capture is running. The waits inside can
// release the mutex for a time, so state read before the call may have changed after it.
bool AudioBroadcaster::StartCaptureLocked(vorlyn::MutexLock& lock) {
    startStopDone_.wait(lock.native(), [this]() VORLYN_REQUIRES(mutex_) { return !stopping_; });
    // A forked child inherits this object but not the capture's thread, so a capture made under
    // another process id counts as dead, like one that has stopped by itself.
    if (capturing_ && (capturePid_ != ThisProcess() || !capture_->IsRunning())) StopCaptureLocked(lock);
    if (capturing_) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextStartAllowedAt_) return false;
    // Set before the attempt, so it also spaces out restarts after a success: a capture started at
    // 10 s that dies at 11 s is not started again before 12 s.
    nextStartAllowedAt_ = now + kStartRetry;
    capturePid_ = ThisProcess();
    excludeOwnPlayback_ = true;

    // An encoder that no capture has fed yet is kept for the next attempt, so a missing sound server costs no
    // new encoder every 2 s.
    if (!encoder_) {
        audio::AudioConfig config = CaptureConfig();
        config.bitrate = bitrate_;
        encoder_ = audio::CreateAudioEngine();
        if (auto initialized = encoder_->Initialize(config); !initialized) {
            Log()->error("[AUDIO] Opus init failed: {}", initialized.error().message);
            encoder_.reset();
            return false;
        }
    }
    const auto deliver = [this](const std::int16_t* samples, std::uint32_t frames, std::uint64_t timeUs) {
        OnCapturedFrame(samples, frames, timeUs);
    };
    capture_ = std::make_unique<audio::WasapiLoopbackCapture>();
    audio::AudioConfig leaveUsOut = CaptureConfig();
    // Names this process as the one whose playback is left out, so that sound it plays itself is
    // not sent back to viewers.
    leaveUsOut.processId = static_cast<std::uint32_t>(capturePid_);
    const std::int64_t nowNs = platform::SteadyNanoseconds();
    auto started = capture_->Start(leaveUsOut, deliver);
    if (ownPlaybackKept_.Check(!started, nowNs)) {
        Log()->warn("[AUDIO] {}. Using guarded legacy capture.", started.error().message);
    }
    if (!started) {
        // Second try with a fresh capture object and no process to leave out. The cleared flag
        // travels with each packet as `playbackExcluded`, so a receiver can tell that this
        // process's own playback may be in the sound.
        capture_ = std::make_unique<audio::WasapiLoopbackCapture>();
        excludeOwnPlayback_ = false;
        auto fallback = capture_->Start(CaptureConfig(), deliver);
        if (captureUnavailable_.Check(!fallback, nowNs)) {
            Log()->warn("[AUDIO] Loopback capture unavailable: {}", fallback.error().message);
        }
        if (!fallback) {
            capture_.reset();
            return false;
        }
    } else {
        captureUnavailable_.Check(false, nowNs);
    }
    const audio::AudioDeviceFormat format = capture_->DeviceFormat();
    Log()->info("[AUDIO] Capture started on '{}' ({} Hz, {} ch, {})", format.deviceName, format.sampleRate,
                format.channels, format.lowLatency ? "IAudioClient3" : "shared mode");
    capturing_ = true;
    // Set last: until then OnCapturedFrame drops frames without touching the mutex held here.
    delivering_.store(true);
    return true;
}

// Call with the mutex held; it is released and taken again inside. A second caller waits for the
// first to finish, then finds nothing capturing and returns.
void AudioBroadcaster::StopCaptureLocked(vorlyn::MutexLock& lock) {
    startStopDone_.wait(lock.native(), [this]() VORLYN_REQUIRES(mutex_) { return !stopping_; });
    if (!capturing_) return;
    // Cleared before the mutex is given up, so a frame that gets the mutex in the meantime sees
    // the stop and returns without encoding.
    capturing_ = false;
    delivering_.store(false);
    stopping_ = true;
    // Moved into a local so that no other thread can reach the capture through the member while it
    // is being destroyed unlocked.
    std::unique_ptr<audio::WasapiLoopbackCapture> capture = std::move(capture_);
    // The capture's thread may be waiting for the mutex in OnCapturedFrame: stop it unlocked. The
    // mutex is held again before `lock` is used or given back.
    mutex_.unlock();
    capture.reset();
    mutex_.lock();
    // Dropped only once the capture is gone. The next start therefore begins with a fresh encoder.
    encoder_.reset();
    subscribers_.ClearAll();
    stopping_ = false;
    startStopDone_.notify_all();
    Log()->info("[AUDIO] Capture stopped: {} frames encoded, {} bytes, {} dropped", framesEncoded_, bytesEncoded_,
                framesDropped_);
}

void AudioBroadcaster::OnCapturedFrame(const std::int16_t* samples, std::uint32_t frames, std::uint64_t timeUs) {
    // A frame delivered while a start still holds the mutex (and waits for the sound server, whose
    // thread this is) would never get it.
    if (!delivering_.load()) return;
    {
        vorlyn::MutexLock lock(mutex_);
        // Checked again under the mutex, as a stop may have come between the test of `delivering_`
        // and the lock.
        if (!capturing_ || !encoder_) return;
        (void)encoder_->SetBitrate(bitrate_);
        // The samples are interleaved stereo, so 960 frames are copied as 1920 values.
        audio::AudioFrame frame{.sampleRate = 48000,
                                .channels = 2,
                                .frames = frames,
                                .pcm = std::vector<std::int16_t>(samples, samples + std::size_t{frames} * 2),
                                .timestamp = timeUs};
        auto packet = encoder_->EncodeFrame(frame);
        if (!packet) {
            Log()->warn("[AUDIO] Encode failed: {}", packet.error().message);
            return;
        }
        const EncodedAudioFrame encoded{.sequence = packet->sequence,
                                        .captureTimeUs = packet->timestamp,
                                        .sampleRate = 48000,
                                        .channels = 2,
                                        .frameMs = 20,
                                        .payload = std::move(packet->data),
                                        .capturePid = capturePid_,
                                        .playbackExcluded = excludeOwnPlayback_};
        ++framesEncoded_;
        bytesEncoded_ += encoded.payload.size();
        framesDropped_ += subscribers_.Publish(encoded);
    }
    // Sent after the mutex is released so that woken readers can take it at once, and to all
    // because every subscriber waits on this one condition.
    framesChanged_.notify_all();
}

std::uint64_t AudioBroadcaster::Subscribe() {
    vorlyn::MutexLock lock(mutex_);
    // 0 stands for failure and is never handed out as a usable id; Unsubscribe ignores it.
    if (!StartCaptureLocked(lock)) return 0;
    const std::uint64_t id = subscribers_.Add();
    Log()->info("[AUDIO] Viewer subscribed (id={}, {} total)", id, subscribers_.Count());
    return id;
}

void AudioBroadcaster::Unsubscribe(std::uint64_t id) {
    if (id == 0) return;
    {
        vorlyn::MutexLock lock(mutex_);
        if (subscribers_.Remove(id)) {
            Log()->info("[AUDIO] Viewer unsubscribed (id={}, {} remain)", id, subscribers_.Count());
            if (subscribers_.Count() == 0) StopCaptureLocked(lock);
        }
    }
    // Also lets a reader still waiting on the removed id wake up instead of sitting out its
    // timeout.
    framesChanged_.notify_all();
}

bool AudioBroadcaster::WaitForFrame(std::uint64_t id, EncodedAudioFrame& frame, std::uint32_t timeoutMs) {
    vorlyn::MutexLock lock(mutex_);
    if (!subscribers_.Contains(id)) return false;
    const std::chrono::milliseconds timeout(timeoutMs);
    // Reading frames is also what revives a capture that died. When the start fails, the wait
    // below paces a caller that polls in a loop, which would otherwise spin through the retry
    // interval.
    if (!StartCaptureLocked(lock)) {
        framesChanged_.wait_for(lock.native(), timeout);
        return false;
    }
    return hostmedia::WaitAndPop(subscribers_, framesChanged_, lock.native(), id, frame, timeout);
}

bool AudioBroadcaster::CaptureAvailable() const {
    vorlyn::MutexLock lock(mutex_);
    return capturing_ && capture_ && capture_->IsRunning();
}

bool AudioBroadcaster::PlaybackExcluded() const {
    vorlyn::MutexLock lock(mutex_);
    // The process id is compared too, so a forked child does not claim an exclusion that was set
    // up for its parent.
    return capturing_ && capture_ && capture_->IsRunning() && excludeOwnPlayback_ && capturePid_ == ThisProcess();
}

void AudioBroadcaster::SetBitrate(std::uint32_t bitsPerSecond) {
    vorlyn::MutexLock lock(mutex_);
    // Takes effect with the next captured frame, where the encoder is given this value; the
    // capture is not restarted.
    bitrate_ = bitsPerSecond;
}

std::uint32_t AudioBroadcaster::Bitrate() const {
    vorlyn::MutexLock lock(mutex_);
    return bitrate_;
}

std::uint64_t AudioBroadcaster::FramesEncoded() const {
    vorlyn::MutexLock lock(mutex_);
    return framesEncoded_;
}

std::uint64_t AudioBroadcaster::FramesDropped() const {
    vorlyn::MutexLock lock(mutex_);
    return framesDropped_;
}

}  // namespace vorlyn::hostaudio
