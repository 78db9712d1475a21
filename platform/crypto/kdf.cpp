#include "platform/crypto/kdf.h"

#include "platform/crypto/openssl_support.h"
#include "platform/crypto/secure_memory.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <array>

namespace vorlyn::platform {

namespace {

using detail::InputOctets;
using KdfContext = detail::OwnedBy<EVP_KDF_CTX, EVP_KDF_CTX_free>;

constexpr std::size_t kHkdfMaxOutput = 255 * 32;
char kDigestName[] = "SHA256";

bool Derive(const char* algorithm, const OSSL_PARAM* params, std::span<std::uint8_t> out) {
    KdfContext context;
    if (EVP_KDF* kdf = EVP_KDF_fetch(nullptr, algorithm, nullptr)) {
        context.reset(EVP_KDF_CTX_new(kdf));
        EVP_KDF_free(kdf);  // the context keeps its own reference
    }
    if (context && EVP_KDF_derive(context.get(), out.data(), out.size(), params) == 1) return true;
    SecureWipe(out);
    return false;
}

}  // namespace

bool HkdfSha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                std::span<const std::uint8_t> info, std::span<std::uint8_t> okm) {
    if (okm.empty() || okm.size() > kHkdfMaxOutput) {
        SecureWipe(okm);
        return false;
    }
    std::array<OSSL_PARAM, 5> params{};
    std::size_t count = 0;
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, kDigestName, 0);
    params[count++] = InputOctets(OSSL_KDF_PARAM_KEY, ikm);
    // Left out when empty: HMAC pads a missing key with zeros, which is the RFC's default salt.
    if (!salt.empty()) params[count++] = InputOctets(OSSL_KDF_PARAM_SALT, salt);
    if (!info.empty()) params[count++] = InputOctets(OSSL_KDF_PARAM_INFO, info);
    params[count] = OSSL_PARAM_construct_end();
    return Derive(OSSL_KDF_NAME_HKDF, params.data(), okm);
}

bool Pbkdf2HmacSha256(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t iterations,
                      std::span<std::uint8_t> key) {
    if (key.empty() || iterations == 0) {
        SecureWipe(key);
        return false;
    }
    std::uint64_t iteration_count = iterations;
    // 1 = plain RFC 8018; the SP 800-132 lower bounds would refuse short salts that the caller allows.
    int pkcs5_mode = 1;
    const std::array<OSSL_PARAM, 6> params{
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, kDigestName, 0),
        InputOctets(OSSL_KDF_PARAM_PASSWORD,
                    {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}),
        InputOctets(OSSL_KDF_PARAM_SALT, salt),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iteration_count),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5_mode),
        OSSL_PARAM_construct_end(),
    };
    return Derive(OSSL_KDF_NAME_PBKDF2, params.data(), key);
}

}  // namespace vorlyn::platform
