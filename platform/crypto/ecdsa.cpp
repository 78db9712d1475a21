#include "platform/crypto/ecdsa.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "platform/crypto/openssl_support.h"

namespace vorlyn::platform {

namespace {

using detail::OwnedBy;
using Pkey = OwnedBy<EVP_PKEY, EVP_PKEY_free>;
using PkeyContext = OwnedBy<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

char kGroupName[] = "P-256";

}  // namespace

bool VerifyP256Sha256Digest(std::span<const std::uint8_t, kP256PublicKeySize> public_key,
                            std::span<const std::uint8_t, kSha256Size> digest, std::span<const std::uint8_t> der) {
    if (der.empty() || !IsValidP256PublicKey(public_key)) return false;
    std::array<std::uint8_t, 1 + kP256PublicKeySize> encoded{};
    encoded[0] = 0x04;  // uncompressed point
    std::ranges::copy(public_key, encoded.begin() + 1);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0),
        detail::InputOctets(OSSL_PKEY_PARAM_PUB_KEY, encoded),
        OSSL_PARAM_construct_end(),
    };
    const PkeyContext import(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!import || EVP_PKEY_fromdata_init(import.get()) != 1 ||
        EVP_PKEY_fromdata(import.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        return false;
    }
    const Pkey key(raw);
    const PkeyContext verify(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // The digest is given already hashed: the context verifies it as it is.
    return verify && EVP_PKEY_verify_init(verify.get()) == 1 &&
           EVP_PKEY_verify(verify.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

}  // namespace vorlyn::platform
