#include "platform/crypto/aes_gcm.h"

#include "platform/crypto/secure_memory.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace vorlyn::platform {

namespace {

// Feeds the associated data; OpenSSL takes it as an update without output.
bool AddAad(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> aad) {
    if (aad.empty()) return true;
    if (aad.size() > INT_MAX) return false;
    int length = 0;
    return EVP_CipherUpdate(context, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1;
}

bool Transform(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> in, std::uint8_t* out) {
    if (in.empty()) return true;
    int length = 0;
    return EVP_CipherUpdate(context, out, &length, in.data(), static_cast<int>(in.size())) == 1 &&
           static_cast<std::size_t>(length) == in.size();
}

}  // namespace

std::optional<AesGcm256> AesGcm256::Create(std::span<const std::uint8_t, kKeySize> key) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr) return std::nullopt;
    AesGcm256 aead(context);
    // The default GCM nonce length is the 12 bytes used here; the nonce itself comes with each call.
    if (EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1) return std::nullopt;
    return aead;
}

AesGcm256::AesGcm256(AesGcm256&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

AesGcm256& AesGcm256::operator=(AesGcm256&& other) noexcept {
    if (this != &other) {
        EVP_CIPHER_CTX_free(context_);
        context_ = std::exchange(other.context_, nullptr);
    }
    return *this;
}

AesGcm256::~AesGcm256() {
    EVP_CIPHER_CTX_free(context_);  // cleanses the key schedule before freeing
}

bool AesGcm256::Seal(std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> aad,
                     std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
    if (context_ == nullptr || plaintext.size() > kMaxPlaintextSize || out.size() < plaintext.size() + kTagSize) {
        return false;
    }
    std::uint8_t* const tag = out.data() + plaintext.size();
    int final_length = 0;
    // A null key keeps the expanded key and only installs the new nonce.
    return EVP_EncryptInit_ex(context_, nullptr, nullptr, nullptr, nonce.data()) == 1 && AddAad(context_, aad) &&
           Transform(context_, plaintext, out.data()) && EVP_EncryptFinal_ex(context_, tag, &final_length) == 1 &&
           EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
}

bool AesGcm256::Open(std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> aad,
                     std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
    if (context_ == nullptr || sealed.size() < kTagSize) return false;
    const std::size_t plaintext_size = sealed.size() - kTagSize;
    if (plaintext_size > kMaxPlaintextSize || out.size() < plaintext_size) return false;

    // Copied first: with in-place use the ciphertext in front of it is overwritten.
    std::array<std::uint8_t, kTagSize> tag{};
    std::ranges::copy(sealed.subspan(plaintext_size), tag.begin());
    int final_length = 0;
    const bool authentic =
        EVP_DecryptInit_ex(context_, nullptr, nullptr, nullptr, nonce.data()) == 1 && AddAad(context_, aad) &&
        Transform(context_, sealed.first(plaintext_size), out.data()) &&
        EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context_, out.data() + plaintext_size, &final_length) == 1;
    if (!authentic) SecureWipe(out.first(plaintext_size));
    return authentic;
}

AesGcm256::Nonce CounterNonce(std::uint64_t counter) {
    AesGcm256::Nonce nonce{};
    for (std::size_t i = 0; i < sizeof counter; ++i) {
        nonce[nonce.size() - 1 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
    return nonce;
}

bool AesGcm256Seal(std::span<const std::uint8_t, AesGcm256::kKeySize> key,
                   std::span<const std::uint8_t, AesGcm256::kNonceSize> nonce, std::span<const std::uint8_t> aad,
                   std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
    auto aead = AesGcm256::Create(key);
    return aead && aead->Seal(nonce, aad, plaintext, out);
}

bool AesGcm256Open(std::span<const std::uint8_t, AesGcm256::kKeySize> key,
                   std::span<const std::uint8_t, AesGcm256::kNonceSize> nonce, std::span<const std::uint8_t> aad,
                   std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
    auto aead = AesGcm256::Create(key);
    return aead && aead->Open(nonce, aad, sealed, out);
}

}  // namespace vorlyn::platform
