#include "platform/crypto/hash.h"

#include "platform/crypto/openssl_support.h"
#include "platform/crypto/secure_memory.h"

#include <openssl/evp.h>

#include <utility>

namespace vorlyn::platform {

using detail::NonNullData;

bool Sha256(std::span<const std::uint8_t> data, std::span<std::uint8_t, kSha256Size> digest) {
    unsigned int length = 0;
    if (EVP_Digest(NonNullData(data), data.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
        length == kSha256Size) {
        return true;
    }
    SecureWipe(digest);
    return false;
}

Sha256Hasher::Sha256Hasher() : context_(EVP_MD_CTX_new()) {
    Restart();
}

Sha256Hasher::Sha256Hasher(Sha256Hasher&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)), ready_(std::exchange(other.ready_, false)) {}

Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(context_);
        context_ = std::exchange(other.context_, nullptr);
        ready_ = std::exchange(other.ready_, false);
    }
    return *this;
}

Sha256Hasher::~Sha256Hasher() {
    EVP_MD_CTX_free(context_);
}

void Sha256Hasher::Restart() {
    ready_ = context_ != nullptr && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1;
}

bool Sha256Hasher::Update(std::span<const std::uint8_t> data) {
    if (!ready_) return false;
    if (data.empty()) return true;
    ready_ = EVP_DigestUpdate(context_, data.data(), data.size()) == 1;
    return ready_;
}

bool Sha256Hasher::Finish(std::span<std::uint8_t, kSha256Size> digest) {
    unsigned int length = 0;
    const bool finished =
        ready_ && EVP_DigestFinal_ex(context_, digest.data(), &length) == 1 && length == kSha256Size;
    if (!finished) SecureWipe(digest);
    // Start the next message; one left half-fed by a failed Update is dropped, never finished.
    Restart();
    return finished;
}

bool HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                std::span<std::uint8_t, kSha256Size> mac) {
    std::size_t length = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, NonNullData(key), key.size(), NonNullData(data),
                  data.size(), mac.data(), mac.size(), &length) != nullptr &&
        length == kSha256Size) {
        return true;
    }
    SecureWipe(mac);
    return false;
}

}  // namespace vorlyn::platform
