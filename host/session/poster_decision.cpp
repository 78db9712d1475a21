#include "host/session/poster_decision.h"

#include <algorithm>

#include "host/session/video_window.h"

namespace vorlyn {

bool IsStartupPoster(std::uint8_t keyframe, std::uint8_t keyframeMode) { return keyframe == 1 && keyframeMode < 2; }

PosterAction DecidePoster(const PosterFacts& facts) {
    const ViewerVideoDeliveryInfo& d = facts.delivery;
    const bool videoUsable = d.active && !d.tilesRequested;
    if (videoUsable && d.epoch != facts.loopEpoch) return PosterAction::Retire;
    if (!facts.hardwareVideoExpected || !videoUsable) return PosterAction::Send;

    // Under software routing the video plane carries no picture a poster could be retired for; the hold still
    // keeps the video configuration, which resets the viewer's tile states, ahead of the exact picture.
    const bool software = facts.routing == PlaneRouting::SoftwareEncoder;
    const bool recentProgress = facts.nowNs - std::max(d.progressAt, d.behindSince) < kPosterProgressWindowNs;
    if (!software && facts.videoPlaneConfirmed && d.decodedHigh != 0 &&
        (d.sentHigh == d.decodedHigh || recentProgress)) {
        return PosterAction::Retire;
    }
    if (facts.blockedOnOwnership && NothingSentInVideoEpoch(d)) return PosterAction::Send;
    return d.decodedHigh == 0 && !facts.postersReleased ? PosterAction::Hold : PosterAction::Send;
}

}  // namespace vorlyn
