#pragma once

// The one tile frame on offer to every viewer connection, replaced by each publication. Guarded by the engine's
// frame mutex.

#include <cstdint>
#include <vector>

#include "host/capture/codec/tile_frame_format.h"

namespace vorlyn::hostbroadcast {

struct PublicationSlot {
    // The header every encoded tile frame starts from.
    static FrameHeader Template() { return FrameHeader{.engine = 1}; }

    FrameHeader header = Template();
    std::vector<std::uint8_t> payload;
    std::uint64_t frameNumber = 0;  // 0 = nothing published yet; one more for every publication
    std::uint32_t epoch = 0;        // the capture session's video epoch the frame was encoded in
    bool frameWanted = true;        // some connection took or retired the frame and wants the next one
    std::int64_t publishedAtNs = 0;  // steady; 0 = never
    std::int64_t requestedAtNs = 0;  // steady; 0 = never

    // Statistics only.
    std::uint64_t publications = 0;
    std::uint64_t idleRounds = 0;
    std::uint64_t abandonedFrames = 0;

    // A hosting period starts with nothing published and a frame wanted.
    void StartOver() {
        frameWanted = true;
        frameNumber = 0;
        payload.clear();
        header = Template();
    }
};

}  // namespace vorlyn::hostbroadcast
