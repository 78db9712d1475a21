#pragma once

// The Opus codec object: one encoder and one decoder set up from an AudioConfig, packet loss
// concealment, and a small FIFO of packets waiting to be played. Not thread-safe: one owner.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>

#include "calls/audio/audio_types.h"
#include "foundation/error.h"

struct OpusEncoder;
struct OpusDecoder;

namespace vorlyn::audio {

inline constexpr std::size_t kMaxJitterPackets = 250;

class AudioEngine {
public:
    AudioEngine();
    ~AudioEngine();
    AudioEngine(AudioEngine&& other) noexcept;
    AudioEngine& operator=(AudioEngine&& other) noexcept;
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    std::expected<void, common::Error> Initialize(const AudioConfig& config);
    std::expected<CompressedAudioPacket, common::Error> EncodeFrame(const AudioFrame& frame);
    std::expected<void, common::Error> SetBitrate(std::uint32_t bitsPerSecond);
    std::uint32_t GetBitrate() const;
    std::expected<AudioFrame, common::Error> DecodePacket(const CompressedAudioPacket& packet);
    // One frame that stands in for a lost packet.
    std::expected<AudioFrame, common::Error> DecodeLost();

    std::expected<void, common::Error> PushPlaybackPacket(const CompressedAudioPacket& packet);
    std::expected<CompressedAudioPacket, common::Error> PopPlaybackPacket();
    std::size_t GetJitterBufferSize() const;

    std::expected<void, common::Error> StartCapture();
    void StopCapture();
    bool IsCapturing() const;

    // Numbering restarts at 1, the queue empties and both codecs forget their history.
    void Reset();
    std::uint32_t SamplesPerFrame() const;
    std::uint32_t BytesPerFrame() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::unique_ptr<AudioEngine> CreateAudioEngine();

}  // namespace vorlyn::audio
