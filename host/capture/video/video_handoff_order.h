#pragma once

// Which tile frame a viewer must have been sent before it may be sent video that carries given damage.
//
// Video damage touching a tile the viewer still shows from the exact plane must not reach it before the tile
// frame that hands the tile to video. The order records, per range of capture serials, the id of that tile frame.
// Not thread-safe: the owner guards it with its video damage lock.

#include <cstddef>
#include <cstdint>
#include <deque>

namespace vorlyn {

struct VideoHandoffOrder {
    // Damage with a capture serial up to `through` (and above the previous range's `through`) may be shown once
    // the viewer has been sent tile frame `tileSeq`.
    struct Range {
        std::uint64_t through = 0;
        std::uint64_t tileSeq = 0;
    };

    static constexpr std::size_t kMaxRanges = 64;

    std::deque<Range> ranges;            // oldest first, increasing in both fields
    std::uint64_t capturedSerial = 0;    // newest capture serial that brought video damage
    std::uint64_t resolvedSerial = 0;    // damage resolved against the tile plane through this serial
    std::uint64_t tileSeq = 0;           // highest tile frame id recorded in any range

    // Marks damage through `serial` as resolved by tile frame `handoffTileSeq` (0 = no hand-off was needed). A serial
    // at or below resolvedSerial changes nothing.
    void ResolveThrough(std::uint64_t serial, std::uint64_t handoffTileSeq);

    // Id of the tile frame a viewer needs for damage of capture serial `serial`; the newest recorded tile frame
    // when no range reaches that serial.
    std::uint64_t TileFrameNeededFor(std::uint64_t serial) const;
};

}  // namespace vorlyn
