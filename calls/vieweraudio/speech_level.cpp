/*
 * Converts a PCM frame's RMS to decibels and maps those linearly to a level.
 */
#include "calls/vieweraudio/speech_level.h"

#include <algorithm>
#include <cmath>

namespace vorlyn::call {

float SpeechLevelFromPcm(std::span<const std::int16_t> samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0;
    for (const std::int16_t s : samples) {
        const double x = s / 32768.0;
        sum += x * x;
    }
    const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
    if (rms <= 0.00316227766) return 0.0f;
    // An RMS of 0.1 is -20 dBFS, so (-20 + 50) / 36 gives about 0.83.
    return static_cast<float>(std::clamp((20.0 * std::log10(rms) + 50.0) / 36.0, 0.0, 1.0));
}

}  // namespace vorlyn::call
