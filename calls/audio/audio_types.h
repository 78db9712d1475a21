#pragma once

// The settings, PCM frames and Opus packets that capture, playback, the players and the host's
// broadcasters hand each other.

#include <cstdint>
#include <string>
#include <vector>

namespace vorlyn::audio {

struct AudioConfig {
    std::uint32_t sampleRate = 48000;
    std::uint16_t channels = 2;
    std::uint32_t bitrate = 64000;  // bit/s
    std::uint32_t frameMs = 20;
    bool loopback = true;         // capture: what the computer plays; false: a microphone
    std::uint32_t processId = 0;  // the process whose sound the system capture should leave out
    bool captureFullMix = false;  // the echo reference's capture of the whole speaker mix
    bool includeOwnAudio = false;
    std::string deviceId{};  // the chosen microphone; empty for the default input
    bool voice = false;    // speech tuning instead of general audio
};

struct AudioFrame {
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::uint32_t frames = 0;        // samples per channel in pcm
    std::vector<std::int16_t> pcm{};  // interleaved
    std::uint64_t timestamp = 0;     // capture time in steady-clock microseconds; 0 for concealment
};

struct CompressedAudioPacket {
    std::uint32_t sequence = 0;  // 1 for the first packet of an engine
    std::uint64_t timestamp = 0;
    std::vector<std::uint8_t> data{};
};

// What a capture or playback device works with.
struct AudioDeviceFormat {
    std::uint32_t sampleRate = 48000;
    std::uint16_t channels = 2;
    std::uint16_t bitsPerSample = 16;
    std::string deviceName{};
    bool lowLatency = false;
};

}  // namespace vorlyn::audio
