#pragma once

#include <cstdint>

namespace vorlyn::platform::audio {

// Signed 16-bit interleaved samples at this rate and channel count, handed over in blocks of
// `blockFrames` samples per channel. The server converts from and to the device's own format.
struct PcmFormat {
    std::uint32_t sampleRate = 48000;
    std::uint16_t channels = 2;
    std::uint32_t blockFrames = 960;

    std::uint32_t BlockSamples() const { return blockFrames * channels; }
    std::uint32_t BlockBytes() const { return BlockSamples() * 2; }
};

}  // namespace vorlyn::platform::audio
