/*
 * Derives a viewer's in-flight count, its window and its stall state from the delivery record
 * alone, keeping nothing between calls.
 */
#include "host/session/video_window.h"

#include <algorithm>

namespace vorlyn {

// A mark of 0 counts as not set. With decodedHigh 10 and sentHigh 14, 4 are outstanding; with only
// firstSent 5 and sentHigh 7, the first unit counts too, so 7 - 5 + 1 = 3 fills the unacknowledged
// window. A reference above sentHigh gives 0 instead of an unsigned wrap.
std::uint32_t OutstandingAccessUnits(const ViewerVideoDeliveryInfo& d) {
    const std::uint32_t sent = d.sentHigh;
    if (d.decodedHigh != 0) return sent >= d.decodedHigh ? sent - d.decodedHigh : 0;
    if (d.baselineSent != 0 && d.baselineSent >= d.firstSent) return sent >= d.baselineSent ? sent - d.baselineSent : 0;
    if (d.firstSent != 0) return sent >= d.firstSent ? sent - d.firstSent + 1 : 0;
    return 0;
}

std::uint32_t VideoWindow(const ViewerVideoDeliveryInfo& d) {
    return d.decodedHigh != 0 ? kVideoWindowAcknowledged : kVideoWindowUnacknowledged;
}

bool VideoWindowFull(const ViewerVideoDeliveryInfo& d) { return OutstandingAccessUnits(d) >= VideoWindow(d); }

bool VideoWindowStalled(const ViewerVideoDeliveryInfo& d, std::int64_t nowNs) {
    // The later of the two times counts, so a write or an acknowledgement alone restarts the 2 s.
    return VideoWindowFull(d) && nowNs - std::max(d.lastSentAt, d.progressAt) >= kVideoWindowStallNs;
}

bool NothingSentInVideoEpoch(const ViewerVideoDeliveryInfo& d) { return d.firstSent == 0 || d.sentHigh < d.firstSent; }

bool EarlyInVideoEpoch(const ViewerVideoDeliveryInfo& d) {
    // The first test also keeps the subtraction from wrapping. With firstSent 5 this holds for
    // sentHigh 5 and 6 and ends at 7.
    return NothingSentInVideoEpoch(d) || d.sentHigh - d.firstSent < 2;
}

}  // namespace vorlyn
