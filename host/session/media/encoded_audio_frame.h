#pragma once

#include <cstdint>
#include <vector>

namespace vorlyn::hostaudio {

// One encoded audio frame as the sound and microphone broadcasters hand it to their subscribers.
struct EncodedAudioFrame {
    std::uint32_t sequence = 0;       // the encoder's frame number, from 1
    std::uint64_t captureTimeUs = 0;  // steady clock
    std::uint32_t sampleRate = 48000;
    std::uint8_t channels = 2;
    std::uint8_t frameMs = 20;
    std::vector<std::uint8_t> payload{};  // one Opus packet
    std::int32_t capturePid = 0;          // the process that started the capture (0 for the microphone)
    bool playbackExcluded = false;        // the capture leaves this application's own playback out
};

}  // namespace vorlyn::hostaudio
