#include <cstdint>
#include <span>

#include "managed/enrollment/state.h"
#include "platform/crypto/hash.h"

namespace vorlyn::enrollment {

// The digest covers the code's 64 characters as written, not the 32 bytes they spell.
std::string CodeHash(std::string_view text) {
    if (!ValidSecret(text)) return {};
    platform::Sha256Digest digest{};
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (!platform::Sha256(bytes, digest)) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hash;
    hash.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        hash += kHex[byte >> 4];
        hash += kHex[byte & 0xF];
    }
    return hash;
}

}  // namespace vorlyn::enrollment
