#pragma once

// Hashing of the per-tile exact mask that a viewer's plane digest carries.

#include <cstdint>
#include <span>

#include "host/session/stream/plane_digest_header.h"

namespace vorlyn {

inline constexpr std::uint64_t kFnv1a64OffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv1a64Prime = 0x100000001b3ULL;

constexpr std::uint64_t Fnv1a64(std::uint64_t hash, std::uint8_t byte) {
    return (hash ^ byte) * kFnv1a64Prime;
}

// Hash of a per-tile mask (one byte per tile, row-major), as the digest carries it.
std::uint64_t PlaneMaskHash(std::span<const std::uint8_t> mask);

}  // namespace vorlyn
