#pragma once

// This computer's microphone for everything that sends the local voice (the host's call sender, a
// viewer's microphone uplink, the camera call): captured once while anyone subscribes, echo
// cancelled against what the speakers play, encoded to Opus once (48 kHz mono, 20 ms, voice) and
// queued for each subscriber (at most 50 frames; a full queue loses its oldest frame).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>

#include "calls/audio/audio_capture.h"
#include "calls/audio/audio_engine.h"
#include "calls/audio/echo_canceller.h"
#include "host/session/media/encoded_audio_frame.h"
#include "host/session/media/subscriber_queues.h"
#include "platform/mutex.h"

namespace vorlyn::hostaudio {

class MicBroadcaster {
public:
    static constexpr std::uint32_t kBitrateBps = 32'000;
    static constexpr std::size_t kQueueBound = 50;

    // The process-wide broadcaster, made on first use and never destroyed (capture threads may
    // still deliver while static objects are destroyed at exit).
    static MicBroadcaster& Instance();
    // A broadcaster of its own, for tests that need a fresh one; destroying it stops its capture.
    static std::unique_ptr<MicBroadcaster> CreateForTest();
    ~MicBroadcaster();
    MicBroadcaster(const MicBroadcaster&) = delete;
    MicBroadcaster& operator=(const MicBroadcaster&) = delete;

    // The chosen microphone (the sound server's input name; empty for the default input). Choosing
    // another one restarts a running capture on it at once; choosing the same one does nothing. A
    // chosen microphone that has gone is replaced by the default input when the capture starts.
    void SetEndpoint(const std::string& endpoint);
    std::string Endpoint() const;

    // 0 while the microphone is switched off for calls, or when the capture or encoder cannot start.
    std::uint64_t Subscribe();
    // The capture stops when the last subscriber leaves.
    void Unsubscribe(std::uint64_t id);
    // The subscriber's oldest frame, waiting up to `timeoutMs`; an unknown id sleeps out the
    // time-out. Never starts the capture.
    bool WaitForFrame(std::uint64_t id, EncodedAudioFrame& frame, std::uint32_t timeoutMs);

    // Capturing, and the microphone capture runs.
    bool CaptureAvailable() const;
    // The echo reference is the speaker mix (not this application's own playback).
    bool UsingSpeakerMix() const;

private:
    MicBroadcaster();

    bool StartCaptureLocked(vorlyn::MutexLock& lock) VORLYN_REQUIRES(mutex_);
    void StartSpeakerMixLocked() VORLYN_REQUIRES(mutex_);
    void StopCaptureLocked(vorlyn::MutexLock& lock) VORLYN_REQUIRES(mutex_);
    void UsePlaybackReferenceLocked() VORLYN_REQUIRES(mutex_);
    void OnCapturedFrame(const std::int16_t* samples, std::uint32_t frames, std::uint64_t timeUs);

    struct Pipeline;  // what only the microphone's delivering thread touches
    mutable vorlyn::Mutex mutex_;
    std::condition_variable framesChanged_;
    std::condition_variable startStopDone_;
    hostmedia::SubscriberQueues<EncodedAudioFrame> subscribers_ VORLYN_GUARDED_BY(mutex_){
        kQueueBound, hostmedia::Overflow::DropOldest};
    std::unique_ptr<audio::WasapiLoopbackCapture> micCapture_ VORLYN_GUARDED_BY(mutex_);
    std::unique_ptr<audio::WasapiLoopbackCapture> speakerMixCapture_ VORLYN_GUARDED_BY(mutex_);
    std::unique_ptr<Pipeline> pipeline_;
    bool capturing_ VORLYN_GUARDED_BY(mutex_) = false;
    bool stopping_ VORLYN_GUARDED_BY(mutex_) = false;
    bool usingSpeakerMix_ VORLYN_GUARDED_BY(mutex_) = false;
    // Set once a start has finished, cleared when a stop begins. Frames that arrive while a start
    // still holds the mutex are dropped without waiting for it: the start may itself be waiting for
    // the sound server's thread that delivers them.
    std::atomic<bool> delivering_{false};
    std::string endpoint_ VORLYN_GUARDED_BY(mutex_);
};

}  // namespace vorlyn::hostaudio
