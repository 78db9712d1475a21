#include "platform/crypto/p256.h"

#include "platform/crypto/openssl_support.h"
#include "platform/crypto/secure_memory.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <bit>

namespace vorlyn::platform {

namespace {

using detail::OwnedBy;
using Pkey = OwnedBy<EVP_PKEY, EVP_PKEY_free>;
using PkeyContext = OwnedBy<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Bignum = OwnedBy<BIGNUM, BN_clear_free>;
using Group = OwnedBy<EC_GROUP, EC_GROUP_free>;
using Point = OwnedBy<EC_POINT, EC_POINT_free>;

using PrivateKeySpan = std::span<const std::uint8_t, kP256PrivateKeySize>;
using PublicKeySpan = std::span<const std::uint8_t, kP256PublicKeySize>;

constexpr std::size_t kUncompressedPointSize = 1 + kP256PublicKeySize;
constexpr std::uint8_t kUncompressedPrefix = 0x04;
char kP256GroupName[] = "P-256";

// The group order n, big-endian.
constexpr std::array<std::uint8_t, kP256PrivateKeySize> kOrder = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51,
};

// 1 <= scalar < n, without branching on the secret bytes: the subtraction scalar - n borrows
// exactly when scalar < n.
bool IsValidScalar(PrivateKeySpan scalar) {
    unsigned borrow = 0;
    unsigned any_bit = 0;
    for (std::size_t i = scalar.size(); i-- > 0;) {
        const unsigned difference = unsigned{scalar[i]} - kOrder[i] - borrow;
        borrow = (difference >> 8) & 1u;
        any_bit |= scalar[i];
    }
    return borrow == 1 && any_bit != 0;
}

Pkey ImportKey(OSSL_PARAM* params, int selection) {
    PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, selection, params) != 1) {
        return nullptr;
    }
    return Pkey(key);
}

// Importing decodes the point, which refuses coordinates >= p and points off the curve; the
// explicit check repeats that independently of how the decoder behaves.
Pkey ImportPublicKey(PublicKeySpan public_key) {
    std::array<std::uint8_t, kUncompressedPointSize> encoded{};
    encoded[0] = kUncompressedPrefix;
    std::ranges::copy(public_key, encoded.begin() + 1);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, kP256GroupName, 0),
        detail::InputOctets(OSSL_PKEY_PARAM_PUB_KEY, encoded),
        OSSL_PARAM_construct_end(),
    };
    Pkey key = ImportKey(params, EVP_PKEY_PUBLIC_KEY);
    if (!key) return nullptr;
    PkeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // The quick check skips the subgroup test, which P-256 (cofactor 1) does not need.
    if (!check || EVP_PKEY_public_check_quick(check.get()) != 1) return nullptr;
    return key;
}

// Enough for ECDH, which needs only the scalar.
Pkey ImportPrivateKey(PrivateKeySpan private_key) {
    if (!IsValidScalar(private_key)) return nullptr;
    // OSSL_PARAM integers are in native byte order.
    std::array<std::uint8_t, kP256PrivateKeySize> native{};
    std::ranges::copy(private_key, native.begin());
    if constexpr (std::endian::native == std::endian::little) std::ranges::reverse(native);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, kP256GroupName, 0),
        OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, native.data(), native.size()),
        OSSL_PARAM_construct_end(),
    };
    Pkey key = ImportKey(params, EVP_PKEY_KEYPAIR);
    SecureWipe(native);
    return key;
}

bool ExportPublicKey(const EVP_PKEY* key, P256PublicKey& public_key) {
    std::array<std::uint8_t, kUncompressedPointSize> encoded{};
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size(), &length) != 1 ||
        length != encoded.size() || encoded[0] != kUncompressedPrefix) {
        return false;
    }
    std::ranges::copy(encoded.begin() + 1, encoded.end(), public_key.begin());
    return true;
}

bool ExportPrivateKey(const EVP_PKEY* key, std::span<std::uint8_t, kP256PrivateKeySize> private_key) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) return false;
    const Bignum scalar(raw);
    return BN_bn2binpad(scalar.get(), private_key.data(), static_cast<int>(private_key.size())) ==
           static_cast<int>(private_key.size());
}

}  // namespace

P256KeyPair::~P256KeyPair() {
    SecureWipe(private_key);
}

std::optional<P256KeyPair> GenerateP256KeyPair() {
    const Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kP256GroupName));
    if (!key) return std::nullopt;
    std::optional<P256KeyPair> pair(std::in_place);
    if (!ExportPublicKey(key.get(), pair->public_key) || !ExportPrivateKey(key.get(), pair->private_key)) {
        return std::nullopt;
    }
    return pair;
}

std::optional<P256PublicKey> DeriveP256PublicKey(PrivateKeySpan private_key) {
    if (!IsValidScalar(private_key)) return std::nullopt;
    // OpenSSL 3.0 does not compute the public point when a bare scalar is imported through EVP,
    // so it is multiplied out here with the (non-deprecated) EC_POINT interface.
    const Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    const Bignum scalar(BN_secure_new());
    const Point point(group ? EC_POINT_new(group.get()) : nullptr);
    if (!point || !scalar ||
        BN_bin2bn(private_key.data(), static_cast<int>(private_key.size()), scalar.get()) == nullptr) {
        return std::nullopt;
    }
    BN_set_flags(scalar.get(), BN_FLG_CONSTTIME);
    std::array<std::uint8_t, kUncompressedPointSize> encoded{};
    if (EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, nullptr) != 1 ||
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded.data(), encoded.size(),
                           nullptr) != encoded.size()) {
        return std::nullopt;
    }
    P256PublicKey public_key{};
    std::ranges::copy(encoded.begin() + 1, encoded.end(), public_key.begin());
    return public_key;
}

bool IsValidP256PublicKey(PublicKeySpan public_key) {
    return ImportPublicKey(public_key) != nullptr;
}

bool P256Ecdh(PrivateKeySpan private_key, PublicKeySpan peer_public_key,
              std::span<std::uint8_t, kP256SharedSecretSize> shared_x) {
    const Pkey own = ImportPrivateKey(private_key);
    const Pkey peer = own ? ImportPublicKey(peer_public_key) : nullptr;
    const PkeyContext context(peer ? EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr) : nullptr);
    std::size_t length = shared_x.size();
    // The peer was checked on import; OpenSSL's own peer check would add a subgroup test that
    // costs another scalar multiplication and proves nothing for a cofactor-1 curve.
    if (context && EVP_PKEY_derive_init(context.get()) == 1 &&
        EVP_PKEY_derive_set_peer_ex(context.get(), peer.get(), 0) == 1 &&
        EVP_PKEY_derive(context.get(), shared_x.data(), &length) == 1 && length == shared_x.size()) {
        return true;
    }
    SecureWipe(shared_x);
    return false;
}

}  // namespace vorlyn::platform
