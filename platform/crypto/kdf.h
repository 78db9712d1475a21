#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vorlyn::platform {

// HKDF-SHA256 (RFC 5869), extract then expand, into all of `okm` (1 to 8160 bytes). An empty salt
// means the RFC default of 32 zero bytes. `info` is taken byte for byte (no terminating zero).
// On failure `okm` is zeroed.
bool HkdfSha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                std::span<const std::uint8_t> info, std::span<std::uint8_t> okm);

// PBKDF2 with HMAC-SHA256 (RFC 8018) into all of `key` (at least one byte). `iterations` must be at
// least 1. The password is taken byte for byte; empty passwords and salts are derived like any
// other (policy on salt length belongs to the caller). On failure `key` is zeroed.
bool Pbkdf2HmacSha256(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t iterations,
                      std::span<std::uint8_t> key);

}  // namespace vorlyn::platform
