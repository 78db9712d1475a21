#pragma once

#include <cstdint>
#include <span>

#include "platform/crypto/hash.h"
#include "platform/crypto/p256.h"

namespace vorlyn::platform {

// ECDSA P-256 verification of a SHA-256 digest against a raw public key (X then Y, as in p256.h) and a
// DER-encoded ECDSA-Sig-Value. False for an invalid key, a malformed or wrong signature, or an OpenSSL failure.
bool VerifyP256Sha256Digest(std::span<const std::uint8_t, kP256PublicKeySize> public_key,
                            std::span<const std::uint8_t, kSha256Size> digest, std::span<const std::uint8_t> der);

}  // namespace vorlyn::platform
