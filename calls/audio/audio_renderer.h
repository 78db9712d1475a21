#pragma once

// Plays 16-bit interleaved PCM on the default output, one frame-sized buffer at a time. In pull
// mode every buffer asks the caller's function for its samples; in push mode the caller hands
// blocks in with Submit and at most kMaxQueuedBlocks wait.

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "calls/audio/audio_types.h"
#include "foundation/error.h"

namespace vorlyn::audio {

// Buffers queued at the output: the latency of playback in frames.
inline constexpr std::uint32_t kBufferCount = 4;
// Blocks kept after they were handed to the output until they are heard, for the echo reference.
inline constexpr std::uint32_t kHeardTapBlocks = 16;
inline constexpr std::size_t kMaxQueuedBlocks = 16;

// Fills the vector with the next block; false (or no samples) plays silence.
using PullFunction = std::function<bool(std::vector<std::int16_t>& out)>;

class WasapiAudioRenderer {
public:
    WasapiAudioRenderer();
    ~WasapiAudioRenderer();
    WasapiAudioRenderer(const WasapiAudioRenderer&) = delete;
    WasapiAudioRenderer& operator=(const WasapiAudioRenderer&) = delete;

    // Uses the rate, channels and frame length of `config`. Success on a running renderer changes nothing.
    std::expected<void, common::Error> Start(const AudioConfig& config, PullFunction pull);
    std::expected<void, common::Error> Start(const AudioConfig& config);
    std::expected<void, common::Error> Submit(const std::int16_t* samples, std::uint32_t frames);
    // Not from the pull function.
    void Stop();

    std::uint64_t FramesPlayed() const;
    std::uint64_t BlocksDropped() const;
    std::uint64_t BuffersStarved() const;
    bool IsRunning() const;
    AudioDeviceFormat DeviceFormat() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vorlyn::audio
