#pragma once

// The video work the receive loop posts to the decode queue: configurations, access units and
// feedback records. The hardware decoder is not built yet: a configuration resets the tile
// decoder's video bookkeeping; access units and feedback are taken and dropped.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/session/stream/record_sizes.h"
#include "viewer/viewer_session.h"

namespace vorlyn {

enum class VideoTaskKind { Configuration, Frame, Feedback };

struct VideoTask {
    VideoTaskKind kind = VideoTaskKind::Frame;
    std::array<std::uint8_t, stream::kLargestFixedHeader> header{};
    std::vector<std::uint8_t> payload;
};

// On the decode queue's worker.
void RunVideoTask(ViewerSession& session, const VideoTask& task);

}  // namespace vorlyn
