/*
 * Works out from the steady clock, the damage flag and the last hand-over when a capture steps
 * next, and sets the top byte of captured pixels.
 */
#include "platform/x11/x11_frame_pacing.h"

#include <algorithm>
#include <limits>

#include "platform/clock.h"

namespace vorlyn::platform {

bool FramePacing::Due() const {
    if (firstFrame) return true;
    if (!damaged) return false;
    return static_cast<std::uint64_t>(SteadyNanoseconds()) - lastFrameNs >= intervalNs;
}

void FramePacing::FrameHandedOver() {
    lastFrameNs = static_cast<std::uint64_t>(SteadyNanoseconds());
    firstFrame = false;
}

int FramePacing::TimeoutMs(bool eventsQueued) const {
    if (eventsQueued) return 0;
    // With no free buffer a due frame would give 0 again and again and keep the caller spinning.
    if ((!firstFrame && !damaged) || waitingForBuffer) return -1;
    if (firstFrame) return 0;
    const std::uint64_t elapsed = static_cast<std::uint64_t>(SteadyNanoseconds()) - lastFrameNs;
    if (elapsed >= intervalNs) return 0;
    // Rounded up so that the wait does not end before the frame is due: 6,666,667 ns left give 7
    // ms, not 6.
    const std::uint64_t remainingMs = (intervalNs - elapsed + 999'999) / 1'000'000;
    return static_cast<int>(std::min<std::uint64_t>(remainingMs, std::numeric_limits<int>::max()));
}

void ForceOpaque(std::uint8_t* bgra, std::size_t pixels) {
    auto* words = reinterpret_cast<std::uint32_t*>(bgra);
    for (std::size_t i = 0; i < pixels; ++i) words[i] |= 0xFF000000u;
}

}  // namespace vorlyn::platform
