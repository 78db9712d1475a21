/*
 * Keeps a bounded list of serial ranges with the tile frame each requires; resolving extends the
 * newest range or appends one, and lookup takes the first range reaching the serial.
 */
#include "host/capture/video/video_handoff_order.h"

#include <algorithm>

namespace vorlyn {

void VideoHandoffOrder::ResolveThrough(std::uint64_t serial, std::uint64_t handoffTileSeq) {
    if (serial <= resolvedSerial) {
        return;
    }
    resolvedSerial = serial;
    tileSeq = std::max(tileSeq, handoffTileSeq);
    if (!ranges.empty() && ranges.back().tileSeq == tileSeq) {
        ranges.back().through = serial;
    } else {
        ranges.push_back(Range{serial, tileSeq});
    }
    // Serials of a dropped range then resolve to the next range's tile frame, which is newer.
    while (ranges.size() > kMaxRanges) {
        ranges.pop_front();
    }
}

std::uint64_t VideoHandoffOrder::TileFrameNeededFor(std::uint64_t serial) const {
    for (const Range& range : ranges) {
        if (range.through >= serial) {
            return range.tileSeq;
        }
    }
    return tileSeq;
}

}  // namespace vorlyn
