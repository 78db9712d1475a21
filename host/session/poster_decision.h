#pragma once

// What a send loop does with a published startup keyframe (a "poster": a tile keyframe of kind below 2) while the
// viewer may be about to show video. Holding it keeps a large tile picture from queueing ahead of the video
// configuration and the first IDR; retiring it drops a picture the viewer's decoded video already covers.

#include <cstdint>

#include "host/capture/profile/plane_routing.h"
#include "host/capture/video/viewer_video_delivery.h"

namespace vorlyn {

enum class PosterAction { Send, Hold, Retire };

struct PosterFacts {
    ViewerVideoDeliveryInfo delivery;  // read again for this decision
    std::uint32_t loopEpoch = 0;       // the video epoch the send loop follows
    bool hardwareVideoExpected = false;
    // Under software routing a poster is the exact picture, which the video plane does not carry: never retired.
    PlaneRouting routing = PlaneRouting::HardwareEncoder;
    bool videoPlaneConfirmed = false;
    bool blockedOnOwnership = false;   // the next access unit waits for a tile frame of this connection
    bool postersReleased = false;
    std::int64_t nowNs = 0;
};

// Recent decode progress, within this long, lets a confirmed viewer retire the poster.
inline constexpr std::int64_t kPosterProgressWindowNs = 4'000'000'000;

// A startup keyframe: a tile keyframe of the low-bandwidth or full-picture kind.
bool IsStartupPoster(std::uint8_t keyframe, std::uint8_t keyframeMode);

// The decision for a published poster.
PosterAction DecidePoster(const PosterFacts& facts);

}  // namespace vorlyn
