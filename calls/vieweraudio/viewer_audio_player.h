#pragma once

// Plays Opus audio that arrives over session connections. Each speaking party (a conversation and
// a sender) gets its own decoder and a short lane of decoded frames; the output device's thread
// mixes every lane into one stream, with per-party mute and volume, a gain ramp against clicks and
// a soft limiter. Two process-wide players exist: "system" plays a host computer's sound, "mic"
// the voices of calls.

#include <atomic>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/audio/audio_engine.h"
#include "calls/vieweraudio/audio_output.h"
#include "foundation/lasting_condition.h"
#include "platform/mutex.h"

namespace vorlyn::vieweraudio {

struct StreamKey {
    std::uint64_t conversation = 0;
    std::uint16_t sender = 0;

    auto operator<=>(const StreamKey&) const = default;
};

// One received packet with the values of its record header.
struct OpusPacket {
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
    std::uint32_t sequence = 0;
    std::uint32_t sampleRate = 0;
    std::uint8_t channels = 0;
    std::uint8_t frameMs = 0;
};

// What reached a stream so far, whether or not it could be played.
struct LaneStats {
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
    std::uint32_t lastSequence = 0;
};

class Player {
public:
    // The process-wide players, never destroyed: device threads may still pull at exit.
    static Player& Instance();
    static Player& MicInstance();

    // `pullDepth` frames a lane may hold when the mixer pulls, `bankDepth` when a frame arrives.
    Player(std::string name, std::size_t pullDepth, std::size_t bankDepth, AudioOutputFactory output = DeviceOutput);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Decodes one packet into its party's lane and starts playback in the packet's format when needed.
    void SubmitOpus(std::uint64_t conversation, std::uint16_t sender, const OpusPacket& packet);
    void Stop();
    bool IsRunning() const;

    void SetMuted(bool muted);
    bool IsMuted() const { return muted_.load(); }
    void SetStreamMuted(std::uint64_t conversation, std::uint16_t sender, bool muted);
    bool IsStreamMuted(std::uint64_t conversation, std::uint16_t sender) const;
    void SetStreamVolume(std::uint64_t conversation, std::uint16_t sender, float volume);
    float StreamVolume(std::uint64_t conversation, std::uint16_t sender) const;
    void ForgetConversation(std::uint64_t conversation);

    // The output's thread: one mixed frame into `out`; false when no lane had anything to play.
    bool PullMix(std::vector<std::int16_t>& out);

    std::uint64_t FramesPlayed() const { return framesPlayed_.load(); }
    std::uint64_t FramesConcealed() const { return framesConcealed_.load(); }
    std::uint64_t FramesTrimmed() const { return framesTrimmed_.load(); }
    std::uint64_t DecodeErrors() const { return decodeErrors_.load(); }
    LaneStats Lane(std::uint64_t conversation, std::uint16_t sender) const;

private:
    using Clock = std::chrono::steady_clock;
    struct SenderStream {
        audio::AudioEngine engine;
        std::uint32_t lastSequence = 0;
        Clock::time_point lastSeen;
    };
    struct MixLane {
        std::deque<std::vector<std::int16_t>> frames;
        Clock::time_point since;
        bool primed = false;
        float gain = 1.0f;
    };
    struct StreamSettings {
        bool muted = false;
        float volume = 1.0f;
    };

    bool EnsureStarted(std::uint32_t sampleRate, std::uint16_t channels, std::uint32_t frameMs)
        VORLYN_REQUIRES(mutex_);
    void StopLocked() VORLYN_REQUIRES(mutex_);
    SenderStream* StreamFor(const StreamKey& key, const audio::AudioConfig& config) VORLYN_REQUIRES(mutex_);
    void Bank(const StreamKey& key, std::vector<std::int16_t> frame, Clock::time_point now);
    void PruneIdleLocked(Clock::time_point now) VORLYN_REQUIRES(mutex_);

    const std::string name_;
    const std::size_t pullDepth_;
    const std::size_t bankDepth_;
    const AudioOutputFactory makeOutput_;

    mutable vorlyn::Mutex mutex_;  // before mixMutex_
    std::unique_ptr<AudioOutput> output_ VORLYN_GUARDED_BY(mutex_);
    std::uint32_t sampleRate_ VORLYN_GUARDED_BY(mutex_) = 0;
    std::uint16_t channels_ VORLYN_GUARDED_BY(mutex_) = 0;
    std::uint32_t frameMs_ VORLYN_GUARDED_BY(mutex_) = 0;
    bool running_ VORLYN_GUARDED_BY(mutex_) = false;
    bool backoff_ VORLYN_GUARDED_BY(mutex_) = false;
    Clock::time_point retryAt_ VORLYN_GUARDED_BY(mutex_);
    // Retried every 2 s: logged when it starts and when playback starts again.
    common::LastingCondition playbackUnavailable_ VORLYN_GUARDED_BY(mutex_){"[AUDIO] Playback device unavailable"};
    std::map<StreamKey, SenderStream> streams_ VORLYN_GUARDED_BY(mutex_);
    std::map<StreamKey, LaneStats> received_ VORLYN_GUARDED_BY(mutex_);

    mutable vorlyn::Mutex mixMutex_;
    std::map<StreamKey, MixLane> lanes_ VORLYN_GUARDED_BY(mixMutex_);
    std::map<StreamKey, StreamSettings> settings_ VORLYN_GUARDED_BY(mixMutex_);
    std::uint32_t mixRate_ VORLYN_GUARDED_BY(mixMutex_) = 0;
    std::uint16_t mixChannels_ VORLYN_GUARDED_BY(mixMutex_) = 0;
    std::uint32_t mixFrameMs_ VORLYN_GUARDED_BY(mixMutex_) = 0;
    std::vector<std::int64_t> accumulator_ VORLYN_GUARDED_BY(mixMutex_);

    std::atomic<std::uint64_t> framesPlayed_{0};
    std::atomic<std::uint64_t> framesConcealed_{0};
    std::atomic<std::uint64_t> framesTrimmed_{0};
    std::atomic<std::uint64_t> decodeErrors_{0};
    std::atomic<bool> muted_{false};
};

}  // namespace vorlyn::vieweraudio
