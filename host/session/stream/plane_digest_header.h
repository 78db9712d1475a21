#pragma once

// The viewer's watermarked plane digest, 36 bytes behind the byte tag "PDG2", then `rowCount` row bytes:
//
//   0  tag
//   4  u16 cols                 tile columns of the digested plane
//   6  u16 rows                 tile rows
//   8  u64 presentedGeneration  newest video generation presented
//  16  u64 digestHash           FNV-1a 64 over the per-tile exact mask
//  24  u64 watermark            newest ownership watermark applied; 0 = none
//  32  u16 rowCount             row bytes that follow, at most kMaxPlaneDigestRows
//  34  u16 traceMarker          kPlaneDigestTraceMarker asks for a trace

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "host/session/stream/record_sizes.h"

namespace vorlyn {

inline constexpr std::uint16_t kPlaneDigestTraceMarker = 0xD1A6;

struct PlaneDigestWatermarkedHeader {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::uint64_t presentedGeneration = 0;
    std::uint64_t digestHash = 0;
    std::uint64_t watermark = 0;
    std::uint16_t rowCount = 0;
    std::uint16_t traceMarker = 0;

    bool operator==(const PlaneDigestWatermarkedHeader&) const = default;
};

using PlaneDigestHeaderBytes = std::array<std::uint8_t, stream::kPlaneDigestHeaderBytes>;

// Nothing when fewer than 36 bytes are given, the tag is not "PDG2" or rowCount exceeds kMaxPlaneDigestRows.
std::optional<PlaneDigestWatermarkedHeader> ParsePlaneDigestHeader(std::span<const std::uint8_t> bytes);
PlaneDigestHeaderBytes SerializePlaneDigestHeader(const PlaneDigestWatermarkedHeader& header);

}  // namespace vorlyn
