#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vorlyn::platform {

// NIST P-256 keys as raw bytes. A public key is the affine X then Y coordinate, 32 bytes each,
// big-endian: the SEC 1 uncompressed point without its leading 0x04. A private key is the scalar,
// 32 bytes big-endian.
inline constexpr std::size_t kP256PublicKeySize = 64;
inline constexpr std::size_t kP256PrivateKeySize = 32;
inline constexpr std::size_t kP256SharedSecretSize = 32;

using P256PublicKey = std::array<std::uint8_t, kP256PublicKeySize>;

struct P256KeyPair {
    P256PublicKey public_key{};
    std::array<std::uint8_t, kP256PrivateKeySize> private_key{};

    ~P256KeyPair();  // wipes the private key
};

// A fresh random key pair; empty if OpenSSL fails.
std::optional<P256KeyPair> GenerateP256KeyPair();

// The public key of a private scalar; empty unless 1 <= scalar < the group order.
std::optional<P256PublicKey> DeriveP256PublicKey(std::span<const std::uint8_t, kP256PrivateKeySize> private_key);

// True only for a point on the curve with both coordinates below the field prime. The point at
// infinity has no 64-byte form, so all-zero bytes (the usual stand-in for it) are refused too.
bool IsValidP256PublicKey(std::span<const std::uint8_t, kP256PublicKeySize> public_key);

// Plain ECDH (SEC 1, no KDF): the X coordinate of private_key * peer_public_key into `shared_x`.
// False, with `shared_x` zeroed, for a peer key that IsValidP256PublicKey refuses, a private
// scalar outside [1, order) or an OpenSSL failure.
bool P256Ecdh(std::span<const std::uint8_t, kP256PrivateKeySize> private_key,
              std::span<const std::uint8_t, kP256PublicKeySize> peer_public_key,
              std::span<std::uint8_t, kP256SharedSecretSize> shared_x);

}  // namespace vorlyn::platform
