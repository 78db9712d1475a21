/*
 * Compares SHA-256 and HMAC-SHA256 with published answers and checks how a Sha256Hasher behaves
 * when it is reused or moved. Each vector table feeds a parameterized suite, which runs its tests
 * once per entry and compares lower-case hex text, so the expected digests must be written in
 * lower case. The hasher tests build "abc" in different ways and expect the same digest as the
 * table's "abc" entry.
 */
#include "platform/crypto/hash.h"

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

struct DigestVector {
    const char* name;
    // An owning string, since the million-byte message is built at run time and Text only returns
    // a view into it.
    std::string message;
    const char* digest;
};
// gtest finds this through argument-dependent lookup and prints the name in place of the object's
// raw bytes.
void PrintTo(const DigestVector& vector, std::ostream* os) { *os << vector.name; }

// FIPS 180-2 appendix B and the empty message.
const DigestVector kSha256Vectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"million_a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class Sha256KnownAnswer : public testing::TestWithParam<DigestVector> {};

TEST_P(Sha256KnownAnswer, OneShot) {
    Sha256Digest digest{};
    ASSERT_TRUE(Sha256(Text(GetParam().message), digest));
    EXPECT_EQ(Hex(digest), GetParam().digest);
}

// Odd piece sizes make the pieces straddle the 64-byte block boundary in every position.
TEST_P(Sha256KnownAnswer, IncrementalInUnevenPieces) {
    const auto message = Text(GetParam().message);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{1000}}) {
        Sha256Hasher hasher;
        // For the empty message the loop body never runs, so Finish is also tested on a hasher
        // that got no Update.
        for (std::size_t offset = 0; offset < message.size(); offset += piece) {
            // The last piece is cut to what is left: "abc" with piece size 7 is one update of 3
            // bytes. With size 63, the second piece of the million-byte message completes the
            // first block with 1 byte and leaves 62 buffered.
            ASSERT_TRUE(hasher.Update(message.subspan(offset, std::min(piece, message.size() - offset))));
        }
        Sha256Digest digest{};
        ASSERT_TRUE(hasher.Finish(digest));
        EXPECT_EQ(Hex(digest), GetParam().digest) << "piece size " << piece;
    }
}

// The entry names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fips180, Sha256KnownAnswer, testing::ValuesIn(kSha256Vectors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sha256HasherTest, FinishStartsAFreshMessage) {
    Sha256Hasher hasher;
    Sha256Digest digest{};
    ASSERT_TRUE(hasher.Update(Text("unrelated earlier message")));
    // This digest is not compared; the call only ends the first message. Bytes left over from it
    // would change the "abc" digest below.
    ASSERT_TRUE(hasher.Finish(digest));

    ASSERT_TRUE(hasher.Update(Text("abc")));
    ASSERT_TRUE(hasher.Finish(digest));
    EXPECT_EQ(Hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256HasherTest, MovedHasherKeepsItsMessage) {
    Sha256Hasher first;
    ASSERT_TRUE(first.Update(Text("a")));
    // The move happens with "a" still buffered, well short of a 64-byte block, so the pending
    // bytes and the length count must both move for "a" + "bc" to hash as "abc".
    Sha256Hasher second = std::move(first);
    ASSERT_TRUE(second.Update(Text("bc")));
    Sha256Digest digest{};
    ASSERT_TRUE(second.Finish(digest));
    EXPECT_EQ(Hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct MacVector {
    const char* name;
    std::vector<std::uint8_t> key;
    std::string data;
    const char* mac;
};
void PrintTo(const MacVector& vector, std::ostream* os) { *os << vector.name; }

// RFC 4231 test cases 1 and 2.
const MacVector kHmacVectors[] = {
    {"rfc4231_case1", Bytes("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), "Hi There",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"rfc4231_case2", Bytes("4a656665"), "what do ya want for nothing?",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
};

class HmacSha256KnownAnswer : public testing::TestWithParam<MacVector> {};

TEST_P(HmacSha256KnownAnswer, MatchesRfc) {
    Sha256Digest mac{};
    ASSERT_TRUE(HmacSha256(GetParam().key, Text(GetParam().data), mac));
    EXPECT_EQ(Hex(mac), GetParam().mac);
}

INSTANTIATE_TEST_SUITE_P(Rfc4231, HmacSha256KnownAnswer, testing::ValuesIn(kHmacVectors),
                         [](const auto& info) { return std::string(info.param.name); });

// HMAC pads short keys with zeros, so an empty key must act as a key of zero bytes; HKDF's default
// salt relies on exactly this.
TEST(HmacSha256Test, EmptyKeyActsAsZeroKey) {
    Sha256Digest with_empty_key{};
    Sha256Digest with_zero_key{};
    const std::array<std::uint8_t, 32> zeros{};
    ASSERT_TRUE(HmacSha256({}, Text("data"), with_empty_key));
    // 32 bytes are fewer than HMAC's 64-byte block, so this key is padded rather than hashed
    // first, and both calls end up with 64 zero bytes.
    ASSERT_TRUE(HmacSha256(zeros, Text("data"), with_zero_key));
    EXPECT_EQ(Hex(with_empty_key), Hex(with_zero_key));
}

}  // namespace
}  // namespace vorlyn::platform
