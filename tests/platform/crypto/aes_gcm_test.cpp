/*
 * Checks AES-256-GCM sealing and opening against known answers, altered records, short buffers and
 * moved-from objects. Sealed data is the ciphertext followed by a 16-byte tag, so Seal needs room
 * for the plaintext plus kTag, and Open gives back kTag bytes fewer than it is given. The
 * known-answer tests send each vector both through an AesGcm256 object that keeps its context and
 * through the one-shot functions. The stream tests share one key between a sender and a receiver
 * and turn record counters into nonces with CounterNonce; the tampering tests build on that same
 * fixture.
 */
#include "platform/crypto/aes_gcm.h"

#include "tests/platform/crypto/crypto_test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vorlyn::platform {
namespace {

using test::Array;
using test::Bytes;
using test::Hex;
using test::Text;

constexpr std::size_t kTag = AesGcm256::kTagSize;

// An empty span counts as all zero, because all_of holds when there is nothing to test.
bool AllZero(std::span<const std::uint8_t> bytes) {
    return std::ranges::all_of(bytes, [](std::uint8_t byte) { return byte == 0; });
}

// The byte fields are hex text that the fixture decodes. Ciphertext and tag are kept apart here
// and joined there into the form Seal writes.
struct GcmVector {
    const char* name;
    const char* key;
    const char* nonce;
    const char* aad;
    const char* plaintext;
    const char* ciphertext;
    const char* tag;
};
// GoogleTest finds this by argument type and prints the name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const GcmVector& vector, std::ostream* os) { *os << vector.name; }

// McGrew and Viega, "The Galois/Counter Mode of Operation", test cases 13 to 16 (AES-256).
const GcmVector kGcmVectors[] = {
    {"case13_empty", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case14_one_block", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case15_no_aad", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"case16_aad", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

class AesGcm256KnownAnswer : public testing::TestWithParam<GcmVector> {
protected:
    // GetParam() already works in member initialisers, since GoogleTest sets the parameter before
    // it constructs the fixture.
    const std::array<std::uint8_t, 32> key_ = Array<32>(GetParam().key);
    const AesGcm256::Nonce nonce_ = Array<12>(GetParam().nonce);
    const std::vector<std::uint8_t> aad_ = Bytes(GetParam().aad);
    const std::vector<std::uint8_t> plaintext_ = Bytes(GetParam().plaintext);
    // Must stay declared above sealed_, which decodes it: members are initialised in the order
    // they are declared.
    const std::string sealed_hex_ = std::string(GetParam().ciphertext) + GetParam().tag;
    const std::vector<std::uint8_t> sealed_ = Bytes(sealed_hex_);
};

TEST_P(AesGcm256KnownAnswer, SealWithKeptContextAndOneShotMatch) {
    auto aead = AesGcm256::Create(key_);
    ASSERT_TRUE(aead);
    std::vector<std::uint8_t> out(plaintext_.size() + kTag);
    ASSERT_TRUE(aead->Seal(nonce_, aad_, plaintext_, out));
    // One comparison covers ciphertext and tag together, and a mismatch prints as readable hex.
    EXPECT_EQ(Hex(out), sealed_hex_);

    // Cleared so that the bytes left by the first call cannot pass for the result of the second.
    std::ranges::fill(out, 0);
    ASSERT_TRUE(AesGcm256Seal(key_, nonce_, aad_, plaintext_, out));
    EXPECT_EQ(Hex(out), sealed_hex_);
}

TEST_P(AesGcm256KnownAnswer, OpenWithKeptContextAndOneShotMatch) {
    auto aead = AesGcm256::Create(key_);
    ASSERT_TRUE(aead);
    std::vector<std::uint8_t> out(plaintext_.size());
    ASSERT_TRUE(aead->Open(nonce_, aad_, sealed_, out));
    EXPECT_EQ(Hex(out), Hex(plaintext_));

    std::ranges::fill(out, 0);
    ASSERT_TRUE(AesGcm256Open(key_, nonce_, aad_, sealed_, out));
    EXPECT_EQ(Hex(out), Hex(plaintext_));
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(GcmSpec, AesGcm256KnownAnswer, testing::ValuesIn(kGcmVectors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CounterNonceTest, FourZeroBytesThenBigEndianCounter) {
    EXPECT_EQ(Hex(CounterNonce(0)), "000000000000000000000000");
    EXPECT_EQ(Hex(CounterNonce(1)), "000000000000000000000001");
    // Eight different bytes make the order visible: 01, the highest byte of the counter, comes
    // right after the four zero bytes, and 08 comes last.
    EXPECT_EQ(Hex(CounterNonce(0x0102030405060708)), "000000000102030405060708");
    // The largest counter fills its eight bytes without carrying into the four in front.
    EXPECT_EQ(Hex(CounterNonce(UINT64_MAX)), "00000000ffffffffffffffff");
}

// One record stream: a sender and a receiver object, each keeping its context across records.
class AesGcm256StreamTest : public testing::Test {
protected:
    void SetUp() override {
        for (std::size_t i = 0; i < key_.size(); ++i) key_[i] = static_cast<std::uint8_t>(0x40 + i);
        auto sender = AesGcm256::Create(key_);
        auto receiver = AesGcm256::Create(key_);
        // Checked before either result is dereferenced. A fatal failure in SetUp also keeps the
        // test body from running with empty optionals.
        ASSERT_TRUE(sender && receiver);
        // The objects are moved into place, so every stream test also relies on a context that
        // still works after a move.
        sender_.emplace(std::move(*sender));
        receiver_.emplace(std::move(*receiver));
    }

    std::vector<std::uint8_t> Seal(std::uint64_t counter, std::span<const std::uint8_t> aad,
                                   std::span<const std::uint8_t> plaintext) {
        std::vector<std::uint8_t> sealed(plaintext.size() + kTag);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and would not compile
        // in a function that returns a vector.
        EXPECT_TRUE(sender_->Seal(CounterNonce(counter), aad, plaintext, sealed));
        return sealed;
    }

    std::array<std::uint8_t, 32> key_{};
    std::optional<AesGcm256> sender_;
    std::optional<AesGcm256> receiver_;
};

// Reusing a context must give exactly what a fresh context gives for every record, whichever
// direction the context served last.
TEST_F(AesGcm256StreamTest, KeptContextMatchesFreshContextRecordAfterRecord) {
    const std::string messages[] = {"first record", "", "a third, longer record that spans blocks"};
    for (std::uint64_t counter = 0; counter < 3; ++counter) {
        const auto plaintext = Text(messages[counter]);
        const auto sealed = Seal(counter, {}, plaintext);

        std::vector<std::uint8_t> fresh(plaintext.size() + kTag);
        ASSERT_TRUE(AesGcm256Seal(key_, CounterNonce(counter), {}, plaintext, fresh));
        EXPECT_EQ(Hex(sealed), Hex(fresh)) << "record " << counter;

        std::vector<std::uint8_t> opened(plaintext.size());
        // Opening with the sender, not the receiver, makes one object alternate between sealing
        // and opening from record to record.
        ASSERT_TRUE(sender_->Open(CounterNonce(counter), {}, sealed, opened)) << "record " << counter;
        EXPECT_EQ(Hex(opened), Hex(plaintext));
    }
}

TEST_F(AesGcm256StreamTest, SealsAndOpensInPlace) {
    std::vector<std::uint8_t> record(32768 + kTag);
    // The product is cut to one byte, so index 9 gives 279 - 256 = 23. As 31 is odd, the pattern
    // runs through all 256 byte values before it repeats.
    for (std::size_t i = 0; i < 32768; ++i) record[i] = static_cast<std::uint8_t>(i * 31);
    // A copy is needed because sealing overwrites the plaintext.
    const std::vector<std::uint8_t> original(record.begin(), record.begin() + 32768);

    // Input and output start at the same byte; the input stops at 32768 and the tag fills the 16
    // bytes after it.
    ASSERT_TRUE(sender_->Seal(CounterNonce(5), {}, std::span(record).first(32768), record));
    EXPECT_NE(Hex(std::span(record).first(64)), Hex(std::span(original).first(64)));
    // The output here is larger than the plaintext by the size of the tag, so only the first 32768
    // bytes are compared afterwards.
    ASSERT_TRUE(receiver_->Open(CounterNonce(5), {}, record, record));
    EXPECT_EQ(Hex(std::span(record).first(32768)), Hex(original));
}

struct Tampering {
    const char* name;
    // Receives all three inputs of Open by reference, and each entry alters just one of them, so a
    // failure points to a single cause.
    std::function<void(std::vector<std::uint8_t>& sealed, std::vector<std::uint8_t>& aad, std::uint64_t& counter)>
        apply;
};
void PrintTo(const Tampering& tampering, std::ostream* os) { *os << tampering.name; }

// The stream fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AesGcm256TamperTest : public AesGcm256StreamTest, public testing::WithParamInterface<Tampering> {};

// Every change to what was sealed fails to open, leaves no plaintext behind, and does not disturb
// the receiver: the untouched record still opens afterwards.
TEST_P(AesGcm256TamperTest, RefusedWithoutPlaintextAndReceiverRecovers) {
    const auto plaintext = Text("sixteen+ bytes of secret session data");
    const std::vector<std::uint8_t> original_aad = Bytes("feedfacedeadbeef");
    const std::vector<std::uint8_t> original = Seal(7, original_aad, plaintext);

    std::vector<std::uint8_t> sealed = original;
    std::vector<std::uint8_t> aad = original_aad;
    std::uint64_t counter = 7;
    GetParam().apply(sealed, aad, counter);

    // Filled with a non-zero byte, so zeros found afterwards must have been written by the failed
    // Open.
    std::vector<std::uint8_t> out(plaintext.size(), 0xaa);
    EXPECT_FALSE(receiver_->Open(CounterNonce(counter), aad, sealed, out));
    // With shorter_than_tag the record has 15 bytes, and 15 - 16 would wrap around to a huge size.
    // With truncated, the span checked is one byte shorter than the plaintext.
    if (sealed.size() >= kTag) {
        EXPECT_TRUE(AllZero(std::span(out).first(sealed.size() - kTag)));
    }

    std::vector<std::uint8_t> opened(plaintext.size());
    ASSERT_TRUE(receiver_->Open(CounterNonce(7), original_aad, original, opened));
    EXPECT_EQ(Hex(opened), Hex(plaintext));
}

// The indexes rely on the record sealed in the test: its plaintext is not empty, so sealed[0] is
// ciphertext, and its additional data has eight bytes, so aad[3] exists.
const Tampering kTamperings[] = {
    {"ciphertext_bit", [](auto& sealed, auto&, auto&) { sealed[0] ^= 0x01; }},
    {"tag_bit", [](auto& sealed, auto&, auto&) { sealed.back() ^= 0x80; }},
    {"aad_bit", [](auto&, auto& aad, auto&) { aad[3] ^= 0x10; }},
    {"aad_missing", [](auto&, auto& aad, auto&) { aad.clear(); }},
    {"wrong_counter", [](auto&, auto&, auto& counter) { counter += 1; }},
    {"truncated", [](auto& sealed, auto&, auto&) { sealed.pop_back(); }},
    {"shorter_than_tag", [](auto& sealed, auto&, auto&) { sealed.resize(kTag - 1); }},
};

INSTANTIATE_TEST_SUITE_P(Changes, AesGcm256TamperTest, testing::ValuesIn(kTamperings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AesGcm256StreamTest, RefusesOutputBuffersThatAreTooSmall) {
    const auto plaintext = Text("record");
    // One byte less than the plaintext and tag need together.
    std::vector<std::uint8_t> sealed(plaintext.size() + kTag - 1);
    EXPECT_FALSE(sender_->Seal(CounterNonce(0), {}, plaintext, sealed));

    // A valid record, so the refusal below can only come from the output being one byte short.
    const auto good = Seal(1, {}, plaintext);
    std::vector<std::uint8_t> out(plaintext.size() - 1);
    EXPECT_FALSE(receiver_->Open(CounterNonce(1), {}, good, out));
}

TEST_F(AesGcm256StreamTest, MovedFromObjectRefusesWork) {
    // Moving out of the optional's value does not empty the optional, so sender_ can still be
    // dereferenced and reaches the moved-from object.
    AesGcm256 taken = std::move(*sender_);
    const auto plaintext = Text("record");
    std::vector<std::uint8_t> sealed(plaintext.size() + kTag);
    EXPECT_FALSE(sender_->Seal(CounterNonce(0), {}, plaintext, sealed));
    // Counter 0 can be used again because the refused call sealed nothing under it.
    EXPECT_TRUE(taken.Seal(CounterNonce(0), {}, plaintext, sealed));
}

}  // namespace
}  // namespace vorlyn::platform
