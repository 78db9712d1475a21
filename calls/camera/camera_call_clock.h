#pragma once

// The steady clock of the camera call in milliseconds; tests may replace it.

#include <cstdint>

namespace vorlyn::remotecamera {

using Clock = std::uint64_t (*)();

std::uint64_t NowMs();
// Null brings back the steady clock.
void SetClock(Clock clock);

}  // namespace vorlyn::remotecamera
