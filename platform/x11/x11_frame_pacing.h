#pragma once

// What the damage-driven captures share: when the next frame is due, how long to wait for the X connection until
// then, and the pass that makes captured pixels opaque.

#include <cstddef>
#include <cstdint>

namespace vorlyn::platform {

// The pacing of one capture: the first frame at once, later ones only after damage and at least `intervalNs`
// after the previous hand-over.
struct FramePacing {
    std::uint64_t intervalNs = 0;
    std::uint64_t lastFrameNs = 0;
    bool firstFrame = true;
    bool damaged = false;
    bool waitingForBuffer = false;  // a frame was due but the pool had no free buffer

    // Whether a frame is to be taken now.
    bool Due() const;
    // A frame was handed over now. Spacing counts from the hand-over, so slow grabs do not shorten the interval
    // consumers see.
    void FrameHandedOver();
    // Milliseconds to wait for the connection before stepping again: 0 with events already queued, -1 until
    // something happens.
    int TimeoutMs(bool eventsQueued) const;
};

// Captured pixels carry whatever the server leaves in the padding byte; consumers expect opaque BGRA.
void ForceOpaque(std::uint8_t* bgra, std::size_t pixels);

}  // namespace vorlyn::platform
