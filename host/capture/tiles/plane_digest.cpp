/*
 * Folds a mask into an FNV-1a hash in byte order; an empty mask gives the offset basis.
 */
#include "host/capture/tiles/plane_digest.h"

namespace vorlyn {

std::uint64_t PlaneMaskHash(std::span<const std::uint8_t> mask) {
    std::uint64_t hash = kFnv1a64OffsetBasis;
    for (const std::uint8_t byte : mask) {
        hash = Fnv1a64(hash, byte);
    }
    return hash;
}

}  // namespace vorlyn
