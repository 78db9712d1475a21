#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <openssl/types.h>

namespace vorlyn::platform {

// AES-256-GCM with 12-byte nonces and 16-byte tags (NIST SP 800-38D). A sealed message is the
// ciphertext (as long as the plaintext) followed by the tag.
class AesGcm256 {
public:
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kNonceSize = 12;
    static constexpr std::size_t kTagSize = 16;
    // Largest plaintext one call takes (OpenSSL counts lengths in int).
    static constexpr std::size_t kMaxPlaintextSize = 0x7fffffff - kTagSize;

    using Nonce = std::array<std::uint8_t, kNonceSize>;

    // Expands the key once; every Seal and Open then only sets the nonce. Empty if OpenSSL fails.
    static std::optional<AesGcm256> Create(std::span<const std::uint8_t, kKeySize> key);

    AesGcm256(AesGcm256&& other) noexcept;
    AesGcm256& operator=(AesGcm256&& other) noexcept;
    AesGcm256(const AesGcm256&) = delete;
    AesGcm256& operator=(const AesGcm256&) = delete;
    ~AesGcm256();  // wipes the key schedule

    // Writes plaintext.size() + kTagSize bytes to the front of `out`. `out` may start at the same
    // address as `plaintext` (in place) but must not overlap it otherwise. Allocates nothing.
    bool Seal(std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);

    // Checks and decrypts a sealed message, writing sealed.size() - kTagSize bytes to the front of
    // `out` (same overlap rule as Seal). False for a message shorter than the tag or one that fails
    // authentication; those output bytes are then zeroed, so no unauthenticated plaintext is left.
    bool Open(std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out);

    // One object serves one thread at a time; use one object per direction.

private:
    explicit AesGcm256(EVP_CIPHER_CTX* context) : context_(context) {}

    EVP_CIPHER_CTX* context_ = nullptr;
};

// The nonce of record number `counter`: four zero bytes, then the counter as a 64-bit big-endian
// number. Each key must never see the same counter twice.
AesGcm256::Nonce CounterNonce(std::uint64_t counter);

// One-shot forms that set up the key for a single message; prefer AesGcm256 for a stream.
bool AesGcm256Seal(std::span<const std::uint8_t, AesGcm256::kKeySize> key,
                   std::span<const std::uint8_t, AesGcm256::kNonceSize> nonce, std::span<const std::uint8_t> aad,
                   std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);
bool AesGcm256Open(std::span<const std::uint8_t, AesGcm256::kKeySize> key,
                   std::span<const std::uint8_t, AesGcm256::kNonceSize> nonce, std::span<const std::uint8_t> aad,
                   std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out);

}  // namespace vorlyn::platform
