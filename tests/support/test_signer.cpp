#include "tests/support/test_signer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

namespace vorlyn::test {

TestSigner::TestSigner() {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (key_ == nullptr) return;
    std::array<std::uint8_t, 65> point{};
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length) != 1 ||
        length != point.size() || point[0] != 0x04) {
        EVP_PKEY_free(key_);
        key_ = nullptr;
        return;
    }
    std::copy(point.begin() + 1, point.end(), publicKey_.begin());
}

TestSigner::~TestSigner() { EVP_PKEY_free(key_); }

std::string TestSigner::PublicKeyHex() const { return HexOf(publicKey_); }

std::vector<std::uint8_t> TestSigner::SignDer(std::span<const std::uint8_t> message) const {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(message.data(), message.size(), digest.data());
    EVP_PKEY_CTX* context = key_ ? EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr) : nullptr;
    std::vector<std::uint8_t> der(80);
    std::size_t length = der.size();
    const bool signed_ = context != nullptr && EVP_PKEY_sign_init(context) == 1 &&
                         EVP_PKEY_sign(context, der.data(), &length, digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(context);
    der.resize(signed_ ? length : 0);
    return der;
}

std::string TestSigner::SignRawHex(std::string_view message) const {
    const std::vector<std::uint8_t> der =
        SignDer({reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
    const unsigned char* cursor = der.data();
    ECDSA_SIG* signature = der.empty() ? nullptr : d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
    if (signature == nullptr) return {};
    std::array<std::uint8_t, 64> raw{};
    BN_bn2binpad(ECDSA_SIG_get0_r(signature), raw.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(signature), raw.data() + 32, 32);
    ECDSA_SIG_free(signature);
    return HexOf(raw);
}

std::string HexOf(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

}  // namespace vorlyn::test
