#pragma once

// The computer's sound for every viewer connection that wants it: captured once while anyone
// subscribes, encoded to Opus once, and queued for each subscriber (at most 50 frames, one
// second; a full queue loses its oldest frame).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>

#include "calls/audio/audio_capture.h"
#include "calls/audio/audio_engine.h"
#include "foundation/lasting_condition.h"
#include "host/session/media/encoded_audio_frame.h"
#include "host/session/media/subscriber_queues.h"
#include "platform/mutex.h"

namespace vorlyn::hostaudio {

class AudioBroadcaster {
public:
    static constexpr std::uint32_t kDefaultBitrateBps = 64'000;
    static constexpr std::size_t kQueueBound = 50;

    // The process-wide broadcaster, made on first use and never destroyed: the capture's thread
    // may still deliver while static objects are destroyed at exit.
    static AudioBroadcaster& Instance();

    // The new subscriber's id, or 0 when the capture cannot run (a failed start is tried again at
    // most every 2 s).
    std::uint64_t Subscribe();
    // The capture stops when the last subscriber leaves. Id 0 is ignored.
    void Unsubscribe(std::uint64_t id);
    // The subscriber's oldest frame, waiting up to `timeoutMs`; restarts a capture that died.
    bool WaitForFrame(std::uint64_t id, EncodedAudioFrame& frame, std::uint32_t timeoutMs);

    // Capturing, and the capture runs.
    bool CaptureAvailable() const;
    // The running capture leaves this process's own playback out.
    bool PlaybackExcluded() const;

    // Every frame encoded from now on uses this rate. Any thread.
    void SetBitrate(std::uint32_t bitsPerSecond);
    std::uint32_t Bitrate() const;

    std::uint64_t FramesEncoded() const;
    std::uint64_t FramesDropped() const;

private:
    AudioBroadcaster() = default;

    bool StartCaptureLocked(vorlyn::MutexLock& lock) VORLYN_REQUIRES(mutex_);
    void StopCaptureLocked(vorlyn::MutexLock& lock) VORLYN_REQUIRES(mutex_);
    void OnCapturedFrame(const std::int16_t* samples, std::uint32_t frames, std::uint64_t timeUs);

    mutable vorlyn::Mutex mutex_;
    std::condition_variable framesChanged_;
    std::condition_variable startStopDone_;
    hostmedia::SubscriberQueues<EncodedAudioFrame> subscribers_ VORLYN_GUARDED_BY(mutex_){kQueueBound,
                                                                                        hostmedia::Overflow::DropOldest};
    std::unique_ptr<audio::WasapiLoopbackCapture> capture_ VORLYN_GUARDED_BY(mutex_);
    std::unique_ptr<audio::AudioEngine> encoder_ VORLYN_GUARDED_BY(mutex_);
    bool capturing_ VORLYN_GUARDED_BY(mutex_) = false;
    bool stopping_ VORLYN_GUARDED_BY(mutex_) = false;
    std::atomic<bool> delivering_{false};  // frames are taken: a start has finished and no stop began
    bool excludeOwnPlayback_ VORLYN_GUARDED_BY(mutex_) = false;
    std::int32_t capturePid_ VORLYN_GUARDED_BY(mutex_) = 0;
    std::chrono::steady_clock::time_point nextStartAllowedAt_ VORLYN_GUARDED_BY(mutex_);
    // Start attempts repeat every 2 s while no capture is possible: each failure is logged once while it lasts.
    common::LastingCondition ownPlaybackKept_ VORLYN_GUARDED_BY(mutex_){
        "[AUDIO] Capture that leaves out our own playback unavailable"};
    common::LastingCondition captureUnavailable_ VORLYN_GUARDED_BY(mutex_){"[AUDIO] Loopback capture unavailable"};
    std::uint64_t framesEncoded_ VORLYN_GUARDED_BY(mutex_) = 0;
    std::uint64_t framesDropped_ VORLYN_GUARDED_BY(mutex_) = 0;
    std::uint64_t bytesEncoded_ VORLYN_GUARDED_BY(mutex_) = 0;
    std::uint32_t bitrate_ VORLYN_GUARDED_BY(mutex_) = kDefaultBitrateBps;
};

}  // namespace vorlyn::hostaudio
