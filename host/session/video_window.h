#pragma once

// How many access units one viewer may have in flight. Until the viewer acknowledges its first access unit of an
// epoch the window is 3, then 8. A full window that has seen neither a write nor an acknowledgement for 2 s is
// stalled: the send loop resynchronises it with a keyframe.

#include <cstdint>

#include "host/capture/video/viewer_video_delivery.h"

namespace vorlyn {

inline constexpr std::uint32_t kVideoWindowUnacknowledged = 3;
inline constexpr std::uint32_t kVideoWindowAcknowledged = 8;
inline constexpr std::int64_t kVideoWindowStallNs = 2'000'000'000;

// Access units written and not yet acknowledged, counted from the best reference the record holds.
std::uint32_t OutstandingAccessUnits(const ViewerVideoDeliveryInfo& d);
std::uint32_t VideoWindow(const ViewerVideoDeliveryInfo& d);
bool VideoWindowFull(const ViewerVideoDeliveryInfo& d);
// Full, and nothing written or acknowledged for kVideoWindowStallNs.
bool VideoWindowStalled(const ViewerVideoDeliveryInfo& d, std::int64_t nowNs);
// Among the first three access units of the epoch: the ones worth a line in the log.
bool EarlyInVideoEpoch(const ViewerVideoDeliveryInfo& d);
// Nothing written in the delivery record's epoch yet.
bool NothingSentInVideoEpoch(const ViewerVideoDeliveryInfo& d);

}  // namespace vorlyn
