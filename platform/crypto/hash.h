#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <openssl/types.h>

namespace vorlyn::platform {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

// SHA-256 of `data` into `digest`. False only if OpenSSL fails (allocation, missing provider).
bool Sha256(std::span<const std::uint8_t> data, std::span<std::uint8_t, kSha256Size> digest);

// SHA-256 over data that arrives in pieces. After Finish (successful or not) the hasher starts
// a new message. Use from one thread at a time.
class Sha256Hasher {
public:
    Sha256Hasher();
    Sha256Hasher(Sha256Hasher&& other) noexcept;
    Sha256Hasher& operator=(Sha256Hasher&& other) noexcept;
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;
    ~Sha256Hasher();

    bool Update(std::span<const std::uint8_t> data);
    bool Finish(std::span<std::uint8_t, kSha256Size> digest);

private:
    void Restart();

    EVP_MD_CTX* context_ = nullptr;
    bool ready_ = false;  // false after any failure until the next Finish restarts the message
};

// HMAC-SHA256 (RFC 2104) of `data` under `key` (any length, empty included) into `mac`.
bool HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                std::span<std::uint8_t, kSha256Size> mac);

}  // namespace vorlyn::platform
