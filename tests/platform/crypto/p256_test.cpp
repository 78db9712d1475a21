/*
 * Checks P-256 key derivation, key agreement, point validation and key generation against
 * published values and at the borders of the valid ranges. Scalars are 32 big-endian bytes and
 * public keys are X followed by Y, 32 bytes each, with no format prefix. The constants stay as hex
 * text until Array parses them and checks their length. Invalid scalars and points go through both
 * the import or derivation call and P256Ecdh, which must refuse them and leave a zeroed secret.
 */
#include "platform/crypto/p256.h"

#include "tests/platform/crypto/crypto_test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>

namespace vorlyn::platform {
namespace {

using test::Array;
using test::Hex;

using PrivateKey = std::array<std::uint8_t, kP256PrivateKeySize>;
using SharedSecret = std::array<std::uint8_t, kP256SharedSecretSize>;

// RFC 5903 section 8.1 (256-bit random ECP group).
constexpr const char* kInitiatorPrivate = "C88F01F5 10D9AC3F 70A292DA A2316DE5 44E9AAB8 AFE84049 C62A9C57 862D1433";
// Adjacent literals are joined without a space, which is harmless because Bytes pairs digits
// regardless of grouping.
constexpr const char* kInitiatorPublic =
    "DAD0B653 94221CF9 B051E1FE CA5787D0 98DFE637 FC90B9EF 945D0C37 72581180"
    "5271A046 1CDB8252 D61F1C45 6FA3E59A B1F45B33 ACCF5F58 389E0577 B8990BB3";
constexpr const char* kResponderPrivate = "C6EF9C5D 78AE012A 011164AC B397CE20 88685D8F 06BF9BE0 B283AB46 476BEE53";
constexpr const char* kResponderPublic =
    "D12DFB52 89C8D4F8 1208B702 70398C34 2296970A 0BCCB74C 736FC755 4494BF63"
    "56FBF3CA 366CC23E 8157854C 13C58D6A AC23F046 ADA30F83 53E74F33 039872AB";
// The shared secret is only the X coordinate of the common point, so it is 32 bytes long and not
// 64.
constexpr const char* kSharedX = "D6840F6B 42F6EDAF D13116E0 E1256520 2FEF8E9E CE7DCE03 812464D0 4B9442DE";

// The generator G (FIPS 186-4, D.1.2.3) and -G = (Gx, p - Gy).
constexpr const char* kGenerator =
    "6B17D1F2 E12C4247 F8BCE6E5 63A440F2 77037D81 2DEB33A0 F4A13945 D898C296"
    "4FE342E2 FE1A7F9B 8EE7EB4A 7C0F9E16 2BCE3357 6B315ECE CBB64068 37BF51F5";
constexpr const char* kMinusGenerator =
    "6B17D1F2 E12C4247 F8BCE6E5 63A440F2 77037D81 2DEB33A0 F4A13945 D898C296"
    "B01CBD1C 01E58065 711814B5 83F061E9 D431CCA9 94CEA131 3449BF97 C840AE0A";
constexpr const char* kOrder = "FFFFFFFF 00000000 FFFFFFFF FFFFFFFF BCE6FAAD A7179E84 F3B9CAC2 FC632551";
// The largest valid private scalar; the order n itself is already out of range.
constexpr const char* kOrderMinusOne = "FFFFFFFF 00000000 FFFFFFFF FFFFFFFF BCE6FAAD A7179E84 F3B9CAC2 FC632550";
// A curve point with X = 0; written with X = p instead, it is the same point out of range.
constexpr const char* kPointWithZeroX =
    "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
    "66485C78 0E2F83D7 2433BD5D 84A06BB6 541C2AF3 1DAE8717 28BF856A 174F93F4";
constexpr const char* kSamePointWithXEqualToP =
    "FFFFFFFF 00000001 00000000 00000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF"
    "66485C78 0E2F83D7 2433BD5D 84A06BB6 541C2AF3 1DAE8717 28BF856A 174F93F4";

TEST(P256Test, Rfc5903PublicKeysFromPrivateScalars) {
    const auto initiator = DeriveP256PublicKey(Array<32>(kInitiatorPrivate));
    const auto responder = DeriveP256PublicKey(Array<32>(kResponderPrivate));
    ASSERT_TRUE(initiator && responder);
    // Passing the expected value through Array and Hex removes its spaces and upper case, so both
    // sides are in the same form.
    EXPECT_EQ(Hex(*initiator), Hex(Array<64>(kInitiatorPublic)));
    EXPECT_EQ(Hex(*responder), Hex(Array<64>(kResponderPublic)));
}

TEST(P256Test, Rfc5903SharedSecretFromBothSides) {
    SharedSecret initiator_side{};
    SharedSecret responder_side{};
    ASSERT_TRUE(P256Ecdh(Array<32>(kInitiatorPrivate), Array<64>(kResponderPublic), initiator_side));
    // The roles are swapped here: each side combines its own scalar with the other's point, and
    // both must reach the same X.
    ASSERT_TRUE(P256Ecdh(Array<32>(kResponderPrivate), Array<64>(kInitiatorPublic), responder_side));
    EXPECT_EQ(Hex(initiator_side), Hex(Array<32>(kSharedX)));
    EXPECT_EQ(Hex(responder_side), Hex(Array<32>(kSharedX)));
}

TEST(P256Test, ScalarRangeEndsAreAccepted) {
    PrivateKey one{};
    // The last byte is the least significant one, so this is the scalar 1, whose public key is G
    // itself.
    one.back() = 1;
    const auto generator = DeriveP256PublicKey(one);
    // (n - 1) * G equals -G, since n * G is the point at infinity. The result has G's X and the
    // negated Y.
    const auto minus_generator = DeriveP256PublicKey(Array<32>(kOrderMinusOne));
    ASSERT_TRUE(generator && minus_generator);
    EXPECT_EQ(Hex(*generator), Hex(Array<64>(kGenerator)));
    EXPECT_EQ(Hex(*minus_generator), Hex(Array<64>(kMinusGenerator)));
}

class P256InvalidScalar : public testing::TestWithParam<const char*> {};

TEST_P(P256InvalidScalar, RefusedForPublicKeyAndEcdh) {
    const PrivateKey scalar = Array<32>(GetParam());
    EXPECT_FALSE(DeriveP256PublicKey(scalar));
    SharedSecret shared{};
    // The 0xaa fill makes the zero check below meaningful, because a refusal that left the buffer
    // alone would fail it.
    shared.fill(0xaa);
    EXPECT_FALSE(P256Ecdh(scalar, Array<64>(kResponderPublic), shared));
    EXPECT_EQ(Hex(shared), std::string(64, '0'));
}

// The values are 0, n, n + 1 and 2^256 - 1. An implementation that reduced scalars modulo n would
// treat n + 1 as 1 and accept it, so that case shows the range is checked before any reduction.
INSTANTIATE_TEST_SUITE_P(OutOfRange, P256InvalidScalar,
                         testing::Values("00000000000000000000000000000000 00000000000000000000000000000000", kOrder,
                                         "FFFFFFFF 00000000 FFFFFFFF FFFFFFFF BCE6FAAD A7179E84 F3B9CAC2 FC632552",
                                         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"));

TEST(P256Test, ValidPointsAreAccepted) {
    EXPECT_TRUE(IsValidP256PublicKey(Array<64>(kInitiatorPublic)));
    EXPECT_TRUE(IsValidP256PublicKey(Array<64>(kGenerator)));
    // Shows that the out-of-range case below is refused for its range, not for being off the curve.
    EXPECT_TRUE(IsValidP256PublicKey(Array<64>(kPointWithZeroX)));
}

struct InvalidPoint {
    const char* name;
    P256PublicKey point;
};
void PrintTo(const InvalidPoint& point, std::ostream* os) { *os << point.name; }

// Keeps a valid X and flips the lowest bit of Y, so both coordinates stay below p and only the
// curve equation fails.
P256PublicKey OffCurve() {
    P256PublicKey point = Array<64>(kResponderPublic);
    point.back() ^= 0x01;
    return point;
}

// All-zero coordinates fail the curve equation because its constant term is not zero, and all_ones
// has both coordinates above p. The table is built during static initialization, so a malformed
// constant would throw from Array there and end the program before a test runs.
const InvalidPoint kInvalidPoints[] = {
    {"all_zero_infinity_stand_in", P256PublicKey{}},
    {"off_curve", OffCurve()},
    {"x_equal_to_p", Array<64>(kSamePointWithXEqualToP)},
    {"all_ones", Array<64>(std::string(128, 'F'))},
};

class P256InvalidPoint : public testing::TestWithParam<InvalidPoint> {};

TEST_P(P256InvalidPoint, RefusedOnImportAndForEcdh) {
    EXPECT_FALSE(IsValidP256PublicKey(GetParam().point));
    SharedSecret shared{};
    shared.fill(0xaa);
    // The private key is valid, so only the point can be the reason for the refusal.
    EXPECT_FALSE(P256Ecdh(Array<32>(kInitiatorPrivate), GetParam().point, shared));
    EXPECT_EQ(Hex(shared), std::string(64, '0'));
}

INSTANTIATE_TEST_SUITE_P(Points, P256InvalidPoint, testing::ValuesIn(kInvalidPoints),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(P256Test, GeneratedPairsAreConsistentAndAgree) {
    const auto alice = GenerateP256KeyPair();
    const auto bob = GenerateP256KeyPair();
    ASSERT_TRUE(alice && bob);
    // A generator that returned the same pair each time would pass every other check in this test.
    EXPECT_NE(Hex(alice->private_key), Hex(bob->private_key));

    // The pointers refer to the pairs inside the optionals, so the private keys are not copied for
    // the loop.
    for (const P256KeyPair* pair : {&*alice, &*bob}) {
        EXPECT_TRUE(IsValidP256PublicKey(pair->public_key));
        const auto derived = DeriveP256PublicKey(pair->private_key);
        ASSERT_TRUE(derived);
        EXPECT_EQ(Hex(*derived), Hex(pair->public_key));
    }

    SharedSecret alice_side{};
    SharedSecret bob_side{};
    ASSERT_TRUE(P256Ecdh(alice->private_key, bob->public_key, alice_side));
    ASSERT_TRUE(P256Ecdh(bob->private_key, alice->public_key, bob_side));
    // No expected value exists for random keys; agreement between the two sides is what can be
    // checked.
    EXPECT_EQ(Hex(alice_side), Hex(bob_side));
}

}  // namespace
}  // namespace vorlyn::platform
