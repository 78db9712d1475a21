/*
 * Checks HKDF-SHA256 and PBKDF2-HMAC-SHA256 against published vectors, then at the edges of their
 * accepted input. Both functions fill a buffer supplied by the caller and take the output length
 * from its size, so the vector tests size the buffer from the expected hex. The refusal tests fill
 * the buffer with 0xaa beforehand, which lets them tell a wiped output from an untouched one.
 */
#include "platform/crypto/kdf.h"

#include "tests/platform/crypto/crypto_test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vorlyn::platform {
namespace {

using test::Bytes;
using test::Hex;
using test::Text;

struct HkdfVector {
    const char* name;
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> ikm;
    std::vector<std::uint8_t> info;
    const char* okm;
};
void PrintTo(const HkdfVector& vector, std::ostream* os) { *os << vector.name; }

// RFC 5869 appendix A, test cases 1 and 3 (case 3: empty salt and info).
const HkdfVector kHkdfVectors[] = {
    {"rfc5869_case1", Bytes("000102030405060708090a0b0c"), Bytes("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
     Bytes("f0f1f2f3f4f5f6f7f8f9"),
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
    {"rfc5869_case3", {}, Bytes("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), {},
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
};

class HkdfSha256KnownAnswer : public testing::TestWithParam<HkdfVector> {};

TEST_P(HkdfSha256KnownAnswer, MatchesRfc) {
    const HkdfVector& vector = GetParam();
    // Two hex digits make one byte, so the 84 digits of these vectors ask for 42 bytes: one full
    // 32-byte block and 10 bytes of the second.
    std::vector<std::uint8_t> okm(Bytes(vector.okm).size());
    ASSERT_TRUE(HkdfSha256(vector.salt, vector.ikm, vector.info, okm));
    EXPECT_EQ(Hex(okm), vector.okm);
}

// The first 32 bytes of a longer output are the one-block output the handshake asks for.
TEST_P(HkdfSha256KnownAnswer, SingleBlockIsPrefixOfLongerOutput) {
    const HkdfVector& vector = GetParam();
    std::array<std::uint8_t, 32> okm{};
    ASSERT_TRUE(HkdfSha256(vector.salt, vector.ikm, vector.info, okm));
    // 32 bytes are 64 hex digits. The prefix matches because HKDF does not mix the requested
    // length into its blocks.
    EXPECT_EQ(Hex(okm), std::string(vector.okm).substr(0, 64));
}

INSTANTIATE_TEST_SUITE_P(Rfc5869, HkdfSha256KnownAnswer, testing::ValuesIn(kHkdfVectors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HkdfSha256Test, EmptySaltEqualsThirtyTwoZeroBytes) {
    std::array<std::uint8_t, 96> ikm{};
    // The values wrap modulo 256, for example i = 37 gives 260, stored as 4. As 7 is odd, all 96
    // bytes still differ, so a misplaced or dropped part of the input would show.
    for (std::size_t i = 0; i < ikm.size(); ++i) ikm[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::array<std::uint8_t, 32> zero_salt{};
    std::array<std::uint8_t, 32> with_empty_salt{};
    std::array<std::uint8_t, 32> with_zero_salt{};
    ASSERT_TRUE(HkdfSha256({}, ikm, Text("vorlyn-tx"), with_empty_salt));
    ASSERT_TRUE(HkdfSha256(zero_salt, ikm, Text("vorlyn-tx"), with_zero_salt));
    EXPECT_EQ(Hex(with_empty_salt), Hex(with_zero_salt));
}

TEST(HkdfSha256Test, RefusesOutputLengthsOutsideTheRfcRange) {
    const std::array<std::uint8_t, 22> ikm{};
    // HKDF numbers its 32-byte blocks with a single byte starting at 1, so 255 * 32 = 8160 bytes
    // is the limit and this buffer is one byte over it.
    std::vector<std::uint8_t> too_long(255 * 32 + 1, 0xaa);
    EXPECT_FALSE(HkdfSha256({}, ikm, {}, too_long));
    EXPECT_TRUE(std::ranges::all_of(too_long, [](std::uint8_t byte) { return byte == 0; }));
    // An empty output is refused as well, so a caller cannot take a zero-length key for success.
    EXPECT_FALSE(HkdfSha256({}, ikm, {}, std::span<std::uint8_t>{}));

    // Exactly at the limit, which pins the refusal above to the one extra byte.
    std::vector<std::uint8_t> longest(255 * 32);
    EXPECT_TRUE(HkdfSha256({}, ikm, {}, longest));
}

struct Pbkdf2Vector {
    std::string password;
    std::string salt;
    std::uint32_t iterations;
    const char* key;
};
// These vectors have no name field, so a failure prints the inputs that identify the case.
void PrintTo(const Pbkdf2Vector& vector, std::ostream* os) {
    *os << vector.password << " / " << vector.salt << " / " << vector.iterations;
}

// The widely published PBKDF2-HMAC-SHA256 vectors (RFC 6070's inputs with SHA-256); the last one
// spans two HMAC blocks.
const Pbkdf2Vector kPbkdf2Vectors[] = {
    {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
    {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
    {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
    {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
     "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
};

class Pbkdf2HmacSha256KnownAnswer : public testing::TestWithParam<Pbkdf2Vector> {};

TEST_P(Pbkdf2HmacSha256KnownAnswer, MatchesPublishedVector) {
    const Pbkdf2Vector& vector = GetParam();
    // The longest key has 80 hex digits, so it asks for 40 bytes: the first 32-byte block and 8
    // bytes of the second.
    std::vector<std::uint8_t> key(Bytes(vector.key).size());
    ASSERT_TRUE(Pbkdf2HmacSha256(vector.password, Text(vector.salt), vector.iterations, key));
    EXPECT_EQ(Hex(key), vector.key);
}

// Without a name generator gtest numbers the cases from 0, so reordering the table renames the
// tests.
INSTANTIATE_TEST_SUITE_P(Published, Pbkdf2HmacSha256KnownAnswer, testing::ValuesIn(kPbkdf2Vectors));

TEST(Pbkdf2HmacSha256Test, ZeroIterationsFailAndLeaveNoKey) {
    std::array<std::uint8_t, 32> key{};
    // Starting from nonzero bytes makes the check below prove that the failed call cleared the
    // buffer.
    key.fill(0xaa);
    EXPECT_FALSE(Pbkdf2HmacSha256("password", Text("salt"), 0, key));
    EXPECT_TRUE(std::ranges::all_of(key, [](std::uint8_t byte) { return byte == 0; }));
}

// An empty password is a valid (if weak) password; refusing it would lock users out.
TEST(Pbkdf2HmacSha256Test, DerivesEmptyPasswordAndShortSalt) {
    std::array<std::uint8_t, 32> key{};
    ASSERT_TRUE(Pbkdf2HmacSha256("", Text("s"), 10, key));
    // No published answer is compared here; the check only shows that the call wrote something
    // over the zeroed buffer.
    EXPECT_FALSE(std::ranges::all_of(key, [](std::uint8_t byte) { return byte == 0; }));
}

}  // namespace
}  // namespace vorlyn::platform
