/*
 * Checks that a P-256 signature verifies only with the digest and public key it was made for.
 * TestSigner signs the message text itself, while the verifier takes a digest, so each test passes
 * the same text through BytesOf to the signer and through DigestOf to the verifier.
 */
#include "platform/crypto/ecdsa.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/support/test_signer.h"

namespace vorlyn::platform {
namespace {

std::span<const std::uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Sha256Digest DigestOf(std::string_view text) {
    Sha256Digest digest{};
    // EXPECT_TRUE, because ASSERT_TRUE returns without a value and so cannot be used in a function
    // that returns a digest.
    EXPECT_TRUE(Sha256(BytesOf(text), digest));
    return digest;
}

TEST(EcdsaTest, VerifiesOnlyTheSignedDigestUnderTheSigningKey) {
    const test::TestSigner signer;
    const test::TestSigner other;
    ASSERT_TRUE(signer.Valid() && other.Valid());
    const std::string_view message = "a message worth signing";
    const std::vector<std::uint8_t> der = signer.SignDer(BytesOf(message));
    ASSERT_FALSE(der.empty());

    EXPECT_TRUE(VerifyP256Sha256Digest(signer.PublicKey(), DigestOf(message), der));
    EXPECT_FALSE(VerifyP256Sha256Digest(other.PublicKey(), DigestOf(message), der));
    EXPECT_FALSE(VerifyP256Sha256Digest(signer.PublicKey(), DigestOf("a message worth signinG"), der));

    std::vector<std::uint8_t> flipped = der;
    // The last DER byte is the low byte of s, so the encoding stays well formed and only the
    // signature value changes.
    flipped.back() ^= 0x01;
    EXPECT_FALSE(VerifyP256Sha256Digest(signer.PublicKey(), DigestOf(message), flipped));
    EXPECT_FALSE(VerifyP256Sha256Digest(signer.PublicKey(), DigestOf(message), {}));
    EXPECT_FALSE(VerifyP256Sha256Digest(signer.PublicKey(), DigestOf(message),
                                        std::span<const std::uint8_t>(der).first(der.size() - 1)));
}

TEST(EcdsaTest, RefusesAKeyThatIsNoPoint) {
    const test::TestSigner signer;
    ASSERT_TRUE(signer.Valid());
    const std::vector<std::uint8_t> der = signer.SignDer(BytesOf("x"));
    P256PublicKey offCurve = signer.PublicKey();
    // Bytes 32 to 63 hold Y, so this flips its lowest bit while X stays, and the pair no longer
    // solves the curve equation.
    offCurve[63] ^= 0x01;
    EXPECT_FALSE(VerifyP256Sha256Digest(offCurve, DigestOf("x"), der));
    EXPECT_FALSE(VerifyP256Sha256Digest(P256PublicKey{}, DigestOf("x"), der));
}

}  // namespace
}  // namespace vorlyn::platform
