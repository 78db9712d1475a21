#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorlyn::platform {

// AES-256 in CBC mode with PKCS#7 padding (NIST SP 800-38A), for formats that pair it with a
// separate MAC. Authenticate before decrypting: a padding failure says nothing about integrity.
inline constexpr std::size_t kAesCbcKeySize = 32;
inline constexpr std::size_t kAesCbcIvSize = 16;
inline constexpr std::size_t kAesBlockSize = 16;
// Largest input one call takes (OpenSSL counts lengths in int).
inline constexpr std::size_t kAesCbcMaxInputSize = 0x7fffffff - kAesBlockSize;

// Replaces `out` with the padded ciphertext, always a whole number of blocks and at least one.
// False (and `out` empty) if OpenSSL fails or the plaintext is too long.
bool Aes256CbcEncrypt(std::span<const std::uint8_t, kAesCbcKeySize> key,
                      std::span<const std::uint8_t, kAesCbcIvSize> iv,
                      std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out);

// Replaces `out` with the plaintext. False (and `out` empty, wiped) for a ciphertext that is
// empty, not a whole number of blocks or badly padded.
bool Aes256CbcDecrypt(std::span<const std::uint8_t, kAesCbcKeySize> key,
                      std::span<const std::uint8_t, kAesCbcIvSize> iv,
                      std::span<const std::uint8_t> ciphertext, std::vector<std::uint8_t>& out);

}  // namespace vorlyn::platform
