#pragma once

// Checks a viewer's plane digest against the ownership the host recorded for the watermark the viewer applied.
// Per tile the host only knows bounds (a hand-off the viewer has not presented yet may still show exact pixels),
// so a row matches when the viewer's count lies within them, and the hash decides once every row is pinned down.

#include "host/capture/codec/tile_plane_state.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vorlyn {

enum class PlaneDigestVerdict : std::uint32_t {
    Match = 0,
    Mismatch = 1,
    Indeterminate = 2,
};

struct PlaneDigestComparison {
    PlaneDigestVerdict verdict = PlaneDigestVerdict::Indeterminate;
    std::uint64_t uncertainTiles = 0;           // tiles whose lower and upper bounds differ
    std::vector<std::uint16_t> repairRows;      // ascending
    std::vector<std::uint16_t> expectedExactLow;   // per row: certainly exact tiles
    std::vector<std::uint16_t> expectedExactHigh;  // per row: possibly exact tiles
};

// `rowCounts` holds the viewer's per-row exact counts (saturated at 255); rows beyond it are unknown.
PlaneDigestComparison ComparePlaneDigest(std::span<const TilePlaneState> states, std::uint32_t cols,
                                         std::uint32_t rows, std::uint64_t presentedGeneration,
                                         std::uint64_t digestHash, std::span<const std::uint8_t> rowCounts);

// One byte per state: the bound a viewer would show (the hold-over only where the tile already shows exact).
std::vector<std::uint8_t> PlaneTraceMask(std::span<const TilePlaneState> states, std::uint64_t presentedGeneration);

// Logs one "[PLANE-DIGEST-TRACE]" line per tile row, with runs of identical tiles; nothing when the spans do not
// hold cols x rows entries.
void LogPlaneDigestTrace(const char* side, std::uint64_t source, std::uint16_t cols, std::uint16_t rows,
                         std::uint64_t hash, std::uint64_t digestGen, std::uint64_t arbGen, std::uint64_t snapshot,
                         std::span<const TilePlaneState> states, std::span<const std::uint8_t> mask,
                         std::uint64_t watermark);

}  // namespace vorlyn
