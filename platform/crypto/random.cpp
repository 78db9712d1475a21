#include "platform/crypto/random.h"

#include "platform/crypto/secure_memory.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstddef>

namespace vorlyn::platform {

bool RandomBytes(std::span<std::uint8_t> out) {
    // RAND_bytes takes an int length; fill very large requests in pieces.
    constexpr std::size_t kChunk = INT_MAX;
    for (std::size_t offset = 0; offset < out.size(); offset += kChunk) {
        const std::size_t length = std::min(kChunk, out.size() - offset);
        if (RAND_bytes(out.data() + offset, static_cast<int>(length)) != 1) {
            SecureWipe(out);
            return false;
        }
    }
    return true;
}

std::optional<std::uint32_t> RandomUniform(std::uint32_t upper_bound) {
    if (upper_bound == 0) return std::nullopt;
    // 2^32 mod upper_bound: draws below it would make the low residues more likely, so they are
    // redrawn. At least half of all draws are accepted, so the loop ends quickly.
    const std::uint32_t rejection_limit = (0u - upper_bound) % upper_bound;
    for (;;) {
        std::uint32_t draw = 0;
        if (!RandomBytes({reinterpret_cast<std::uint8_t*>(&draw), sizeof draw})) return std::nullopt;
        if (draw >= rejection_limit) return draw % upper_bound;
    }
}

}  // namespace vorlyn::platform
