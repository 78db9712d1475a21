#include "platform/crypto/aes_cbc.h"

#include "platform/crypto/openssl_support.h"
#include "platform/crypto/secure_memory.h"

#include <openssl/evp.h>

namespace vorlyn::platform {

namespace {

using CipherContext = detail::OwnedBy<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// One whole CBC pass; `encrypt` chooses the direction. Padding is OpenSSL's default, PKCS#7.
bool Run(bool encrypt, std::span<const std::uint8_t, kAesCbcKeySize> key,
         std::span<const std::uint8_t, kAesCbcIvSize> iv,
         std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || in.size() > kAesCbcMaxInputSize) return false;
    out.resize(in.size() + kAesBlockSize);
    int length = 0;
    int final_length = 0;
    const bool done =
        EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
        EVP_CipherUpdate(context.get(), out.data(), &length, detail::NonNullData(in), static_cast<int>(in.size())) ==
            1 &&
        EVP_CipherFinal_ex(context.get(), out.data() + length, &final_length) == 1;
    if (!done) {
        SecureWipe(out);
        out.clear();
        return false;
    }
    out.resize(static_cast<std::size_t>(length) + static_cast<std::size_t>(final_length));
    return true;
}

}  // namespace

bool Aes256CbcEncrypt(std::span<const std::uint8_t, kAesCbcKeySize> key,
                      std::span<const std::uint8_t, kAesCbcIvSize> iv,
                      std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out) {
    return Run(true, key, iv, plaintext, out);
}

bool Aes256CbcDecrypt(std::span<const std::uint8_t, kAesCbcKeySize> key,
                      std::span<const std::uint8_t, kAesCbcIvSize> iv,
                      std::span<const std::uint8_t> ciphertext, std::vector<std::uint8_t>& out) {
    if (ciphertext.empty() || ciphertext.size() % kAesBlockSize != 0) {
        out.clear();
        return false;
    }
    return Run(false, key, iv, ciphertext, out);
}

}  // namespace vorlyn::platform
