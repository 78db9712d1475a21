#pragma once

// Vertical scroll detection for the tile plane: finds rows of the new frame that the viewer already holds in its
// reference picture, shifted up or down, so the encoder can send them as copy records instead of tiles.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlyn {

// Copy of a w x h rectangle from (srcX, srcY) of the reference picture to (dstX, dstY) of the new frame.
// Detected moves are vertical: dstX always equals srcX.
struct ScrollMove {
    int32_t srcX = 0;
    int32_t srcY = 0;
    int32_t dstX = 0;
    int32_t dstY = 0;
    int32_t w = 0;
    int32_t h = 0;

    bool operator==(const ScrollMove&) const = default;
};

// Diagnostic counters; they accumulate over calls until the caller zeroes them.
struct ScrollDetectStats {
    int32_t runs = 0;          // column runs examined
    int32_t noVotes = 0;       // runs with changed rows but no vote
    int32_t failedVerify = 0;  // runs for which no candidate shift verified
    int32_t moves = 0;         // verified moves (before adjacent columns merge)
    int32_t bestVotes = 0;     // highest vote count of a kept candidate
    int32_t changedRows = 0;   // largest number of changed rows in one run
    int32_t bestDy = 0;        // shift of the best candidate of the last detection that had one
    int32_t bestExactPct = 0;  // best percentage of exactly matching rows in a verification

    bool operator==(const ScrollDetectStats&) const = default;
};

// Compares `prev` (the reference) with `cur` (the new frame), both width x height BGRA pictures with rows of
// width * 4 bytes, over each tile column's runs of at least three vertically adjacent tiles flagged in
// `changedTiles` (tilesX x tilesY bytes, row-major, non-zero = may have changed). Verified moves are appended to
// `out` (existing entries are left alone), sorted by (srcY, dstY, h, srcX), adjacent columns with the same shift
// merged into one move, at most `maxMoves` of them. Only the part of the canvas covered by the tile grid is looked
// at. Scratch buffers are kept per thread and reused across calls.
void DetectVerticalScrolls(const uint8_t* prev, const uint8_t* cur, int width, int height, int tileSize,
                           const uint8_t* changedTiles, int tilesX, int tilesY, std::vector<ScrollMove>& out,
                           std::size_t maxMoves, ScrollDetectStats* stats);

}  // namespace vorlyn
