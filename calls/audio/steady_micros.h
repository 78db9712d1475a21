#pragma once

#include <chrono>
#include <cstdint>

namespace vorlyn::audio {

// Microseconds of the steady clock: the capture times of frames and records.
inline std::uint64_t SteadyMicros() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace vorlyn::audio
