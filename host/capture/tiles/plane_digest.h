#pragma once

// The upstream "PDG2" plane digest: what a viewer shows per tile row from the exact plane, against the newest
// ownership watermark it applied. 36-byte little-endian header, then `rowCount` row bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vorlyn {

inline constexpr std::size_t kPlaneDigestHeaderBytes = 36;
inline constexpr std::uint16_t kMaxPlaneDigestRows = 256;
inline constexpr std::uint16_t kPlaneDigestTraceMarker = 0xD1A6;
inline constexpr std::array<std::uint8_t, 4> kPlaneDigestTag = {'P', 'D', 'G', '2'};

struct PlaneDigestWatermarkedHeader {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::uint64_t presentedGeneration = 0;  // newest video generation presented
    std::uint64_t digestHash = 0;           // FNV-1a 64 over the per-tile exact mask
    std::uint64_t watermark = 0;            // newest ownership watermark applied; 0 = none
    std::uint16_t rowCount = 0;             // row bytes that follow
    std::uint16_t traceMarker = 0;          // kPlaneDigestTraceMarker asks for a trace

    bool operator==(const PlaneDigestWatermarkedHeader&) const = default;
};

// nullopt when fewer than 36 bytes are given, the tag is not "PDG2" or rowCount exceeds kMaxPlaneDigestRows.
std::optional<PlaneDigestWatermarkedHeader> ParsePlaneDigestHeader(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, kPlaneDigestHeaderBytes> SerializePlaneDigestHeader(const PlaneDigestWatermarkedHeader& h);

inline constexpr std::uint64_t kFnv1a64OffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv1a64Prime = 0x100000001b3ULL;

constexpr std::uint64_t Fnv1a64(std::uint64_t hash, std::uint8_t byte) {
    return (hash ^ byte) * kFnv1a64Prime;
}

// Hash of a per-tile mask (one byte per tile, row-major), as the digest carries it.
std::uint64_t PlaneMaskHash(std::span<const std::uint8_t> mask);

}  // namespace vorlyn
