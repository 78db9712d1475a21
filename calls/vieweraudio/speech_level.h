#pragma once

#include <cstdint>
#include <span>

namespace vorlyn::call {

// How loudly a PCM frame speaks, 0 to 1: 0 at -50 dBFS RMS and below, 1 at -14 dBFS and above.
float SpeechLevelFromPcm(std::span<const std::int16_t> samples);

}  // namespace vorlyn::call
