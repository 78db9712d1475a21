/*
 * Runs two NoiseSession objects against each other in memory and checks their messages, records,
 * error results and states. NoisePair carries message 1 from initiator to responder, message 2
 * back and message 3 forward; after that both sides are Established and can exchange records. The
 * known-answer test compares this traffic with ExpectedKey and SealDirectly, which go straight to
 * the platform primitives, so a mistake shared by both sessions cannot cancel itself out. Each
 * direction has its own key and a counter that starts at zero, so records have to be opened in the
 * order they were sealed. The last tests use CipherState without a handshake.
 */
#include "net/noise_session.h"

#include "platform/crypto/crypto.h"
#include "tests/platform/crypto/crypto_test_bytes.h"
#include "tests/net/quiet_log.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vorlyn::crypto {
namespace {

using common::ErrorCategory;
using common::ErrorCode;
using test::Array;
using test::Hex;
using test::Text;
using Bytes = std::vector<std::uint8_t>;

// Derives the public half from the private one, so a fixed pair cannot disagree with itself. It
// throws instead of asserting because gtest's ASSERT macros need a function that returns void.
KeyPair PairFromScalar(std::string_view scalar_hex) {
    KeyPair pair;
    pair.private_key = Array<kPrivateKeySize>(scalar_hex);
    const auto public_key = platform::DeriveP256PublicKey(pair.private_key);
    if (!public_key) throw std::invalid_argument("test scalar is not a valid P-256 private key");
    pair.public_key = *public_key;
    return pair;
}

// Fixed keys, so a handshake can be recomputed byte for byte from the primitives.
struct FixedKeys {
    // Each scalar starts with a byte below 0xff, which keeps it under the P-256 group order (that
    // starts with ffffffff) and so a valid private key.
    KeyPair initiator_static = PairFromScalar("1f2e3d4c5b6a79880123456789abcdeffedcba98765432100f1e2d3c4b5a6978");
    KeyPair initiator_ephemeral = PairFromScalar("0a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223242526272829");
    KeyPair responder_static = PairFromScalar("7766554433221100ffeeddccbbaa99887766554433221100ffeeddccbbaa9988");
    KeyPair responder_ephemeral = PairFromScalar("5a5a5a5aa5a5a5a53c3c3c3cc3c3c3c30f0f0f0ff0f0f0f01234567876543210");
};

// The ASSERT comes first because error() has a meaning only on a failed result. When it fails it
// leaves this helper, not the calling test, which carries on.
void ExpectError(const Result& result, ErrorCode code, const std::string& message) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, code);
    EXPECT_EQ(result.error().category, ErrorCategory::Security);
    EXPECT_EQ(result.error().message, message);
    // Zero means that the refusal came from the session's own checks and carries no system error
    // code.
    EXPECT_EQ(result.error().osError, 0u);
}

// An initiator and a responder that hand messages to each other in memory.
class NoisePair {
public:
    NoisePair() : NoisePair(KeyPair::Generate(), KeyPair::Generate()) {}
    NoisePair(const KeyPair& initiator_static, const KeyPair& responder_static) {
        // EXPECT is used here because gtest's fatal assertions do not compile in a constructor.
        EXPECT_TRUE(initiator.Initialize(NoiseRole::Initiator, initiator_static));
        EXPECT_TRUE(responder.Initialize(NoiseRole::Responder, responder_static));
    }
    // Supplying the ephemeral pairs too takes the randomness out of the handshake, so its messages
    // and keys can be predicted.
    explicit NoisePair(const FixedKeys& keys) {
        EXPECT_TRUE(initiator.Initialize(NoiseRole::Initiator, keys.initiator_static, keys.initiator_ephemeral));
        EXPECT_TRUE(responder.Initialize(NoiseRole::Responder, keys.responder_static, keys.responder_ephemeral));
    }

    // Runs the three messages; each message is kept for inspection.
    void Complete() {
        // The order is fixed: each side has to read the other's message before it may write its
        // own. A failed ASSERT ends Complete but not the test that called it.
        Bytes payload;
        ASSERT_TRUE(initiator.WriteHandshakeMessage({}, message1));
        ASSERT_TRUE(responder.ReadHandshakeMessage(message1, payload));
        ASSERT_TRUE(responder.WriteHandshakeMessage({}, message2));
        ASSERT_TRUE(initiator.ReadHandshakeMessage(message2, payload));
        // The responder learns the initiator's static key from message 3, so it cannot compute the
        // static-static secret before reading this message.
        ASSERT_TRUE(initiator.WriteHandshakeMessage({}, message3));
        ASSERT_TRUE(responder.ReadHandshakeMessage(message3, payload));
        ASSERT_EQ(initiator.State(), NoiseState::Established);
        ASSERT_EQ(responder.State(), NoiseState::Established);
    }

    NoiseSession initiator;
    NoiseSession responder;
    Bytes message1, message2, message3;
};

// With the second part left out this is a plain copy of a span into a vector that can grow, which
// ExpectedKey uses to append a byte to the label.
Bytes Concat(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b = {}) {
    Bytes out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The key schedule recomputed from the primitives: three ECDHs, SHA-256 of the label as salt and
// HKDF written out as its two HMACs (one output block).
std::array<std::uint8_t, 32> ExpectedKey(const FixedKeys& keys, std::string_view info) {
    // Three shared secrets of 32 bytes each. Their order is part of the key schedule:
    // static-static, ephemeral-ephemeral, then initiator ephemeral with responder static. Swapping
    // two of them would give a different key.
    std::array<std::uint8_t, 96> ikm{};
    // Slot i covers bytes 32*i to 32*i+31, so part(2) is bytes 64 to 95, the end of the buffer.
    const auto part = [&ikm](int i) { return std::span<std::uint8_t, 32>(ikm.data() + 32 * i, 32); };
    // Computed from the initiator's private keys alone. ECDH gives the responder the same secret
    // from its own private key and the initiator's public one.
    EXPECT_TRUE(platform::P256Ecdh(keys.initiator_static.private_key, keys.responder_static.public_key, part(0)));
    EXPECT_TRUE(platform::P256Ecdh(keys.initiator_ephemeral.private_key, keys.responder_ephemeral.public_key, part(1)));
    EXPECT_TRUE(platform::P256Ecdh(keys.initiator_ephemeral.private_key, keys.responder_static.public_key, part(2)));
    platform::Sha256Digest salt{};
    EXPECT_TRUE(platform::Sha256(Text("VorlYN_Noise_XX"), salt));
    platform::Sha256Digest prk{};
    // HKDF's extract step: the salt is the HMAC key and the joined secrets are the message.
    EXPECT_TRUE(platform::HmacSha256(salt, ikm, prk));
    Bytes block = Concat(Text(info));
    // HKDF's expand step hashes the label followed by a block number starting at 1. One SHA-256
    // block is 32 bytes, exactly the key size, so no second block follows.
    block.push_back(0x01);
    std::array<std::uint8_t, 32> key{};
    EXPECT_TRUE(platform::HmacSha256(prk, block, key));
    return key;
}

// Seals with no associated data and leaves room for the tag after the ciphertext, so a 12-byte
// text gives 28 bytes. Equality with a session's record therefore also shows that the session
// binds no associated data.
Bytes SealDirectly(const std::array<std::uint8_t, 32>& key, const platform::AesGcm256::Nonce& nonce,
                   std::span<const std::uint8_t> plaintext) {
    Bytes sealed(plaintext.size() + kTagSize);
    EXPECT_TRUE(platform::AesGcm256Seal(key, nonce, {}, plaintext, sealed));
    return sealed;
}

TEST(NoiseSessionKnownAnswer, FixedKeysGiveTheIndependentlyComputedMessagesAndRecords) {
    const FixedKeys keys;
    NoisePair pair(keys);
    pair.Complete();

    // With empty payloads the messages are the raw 64-byte public keys and nothing else: 64, 128
    // and 64 bytes. In message 2 the ephemeral key comes before the static one.
    EXPECT_EQ(Hex(pair.message1), Hex(keys.initiator_ephemeral.public_key));
    EXPECT_EQ(Hex(pair.message2), Hex(Concat(keys.responder_ephemeral.public_key, keys.responder_static.public_key)));
    EXPECT_EQ(Hex(pair.message3), Hex(keys.initiator_static.public_key));
    EXPECT_EQ(pair.initiator.PeerStaticKey(), keys.responder_static.public_key);
    EXPECT_EQ(pair.responder.PeerStaticKey(), keys.initiator_static.public_key);

    const auto initiator_key = ExpectedKey(keys, "vorlyn-tx");
    const auto responder_key = ExpectedKey(keys, "vorlyn-rx");
    // Both directions start at nonce zero, so equal keys would seal two different records under
    // the same key and nonce, which AES-GCM does not allow.
    ASSERT_NE(initiator_key, responder_key);
    const platform::AesGcm256::Nonce nonce0{};
    // The record counter sits big-endian at the end of the 12-byte nonce: counter 1 is eleven zero
    // bytes and then 01.
    const auto nonce1 = test::Array<12>("000000000000000000000001");
    const auto first = Text("first record");
    const auto second = Text("second record");

    Bytes record;
    ASSERT_TRUE(pair.initiator.Encrypt(first, record));
    EXPECT_EQ(Hex(record), Hex(SealDirectly(initiator_key, nonce0, first)));
    // The same buffer is passed again; the comparison holds only if Encrypt replaces its content
    // instead of appending to it.
    ASSERT_TRUE(pair.initiator.Encrypt(second, record));
    EXPECT_EQ(Hex(record), Hex(SealDirectly(initiator_key, nonce1, second)));

    // The responder swaps the keys: it sends under the "vorlyn-rx" key.
    ASSERT_TRUE(pair.responder.Encrypt(first, record));
    EXPECT_EQ(Hex(record), Hex(SealDirectly(responder_key, nonce0, first)));
    ASSERT_TRUE(pair.responder.Encrypt(second, record));
    EXPECT_EQ(Hex(record), Hex(SealDirectly(responder_key, nonce1, second)));

    Bytes plaintext;
    // The responder has already sent two records, yet it opens the initiator's first one at nonce
    // zero: sending and receiving are counted separately.
    ASSERT_TRUE(pair.responder.Decrypt(SealDirectly(initiator_key, nonce0, first), plaintext));
    EXPECT_EQ(Hex(plaintext), Hex(first));
    // The nonce follows a record's position and not its text, so "second record" sealed at nonce
    // zero opens as the first record received.
    ASSERT_TRUE(pair.initiator.Decrypt(SealDirectly(responder_key, nonce0, second), plaintext));
    EXPECT_EQ(Hex(plaintext), Hex(second));
}

TEST(NoiseSession, GeneratedKeysInterworkInBothDirections) {
    NoisePair pair;
    pair.Complete();
    for (int round = 0; round < 3; ++round) {
        // Lengths 100, 101 and 102, filled with 0, 1 and 2, so a buffer left over from an earlier
        // round cannot pass for the current one.
        const Bytes message(100 + round, static_cast<std::uint8_t>(round));
        Bytes record, plaintext;
        ASSERT_TRUE(pair.initiator.Encrypt(message, record));
        ASSERT_TRUE(pair.responder.Decrypt(record, plaintext));
        EXPECT_EQ(plaintext, message);
        ASSERT_TRUE(pair.responder.Encrypt(message, record));
        ASSERT_TRUE(pair.initiator.Decrypt(record, plaintext));
        EXPECT_EQ(plaintext, message);
    }
}

TEST(NoiseSession, LogsInitializationAndKeyDerivation) {
    // The capture has to exist before the pair, because the initialization lines are logged while
    // NoisePair is being constructed.
    test::LogCapture capture;
    NoisePair pair;
    pair.Complete();
    const std::string log = capture.Text();
    EXPECT_NE(log.find("NoiseSession initialized (Role: Initiator, Protocol: Noise_XX_P256_AESGCM)"),
              std::string::npos);
    EXPECT_NE(log.find("NoiseSession initialized (Role: Responder, Protocol: Noise_XX_P256_AESGCM)"),
              std::string::npos);
    EXPECT_NE(log.find("[SECURE] Transport keys derived (initiator)."), std::string::npos);
    EXPECT_NE(log.find("[SECURE] Transport keys derived (responder)."), std::string::npos);
}

// Also settles who reads the resized message: the initiator reads message 2, the responder
// messages 1 and 3.
enum class Received { Message1, Message2, Message3 };

struct LengthCase {
    const char* name;
    Received which;
    std::size_t size;
    const char* error;  // null: accepted
};
// gtest finds this by its name and prints the case's name in failures instead of the struct's raw
// bytes.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class NoiseMessageLength : public testing::TestWithParam<LengthCase> {};

// A real message cut to the case's size, or extended with payload bytes 0, 1, 2, ...
Bytes Resized(const Bytes& message, std::size_t size) {
    // The min keeps the copy inside the message when the case asks for more bytes than it has. For
    // a 64-byte message and size 70 the loop then runs i from 64 to 69 and adds 0 to 5.
    Bytes out(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(std::min(size, message.size())));
    for (std::size_t i = out.size(); i < size; ++i) out.push_back(static_cast<std::uint8_t>(i - message.size()));
    return out;
}

// Plays a real handshake up to the message under test, so that the reader is at the right step and
// the length is the one thing out of the ordinary.
TEST_P(NoiseMessageLength, IsCheckedAndExtraBytesBecomeThePayload) {
    const LengthCase& c = GetParam();
    NoisePair pair;
    Bytes message, payload;
    NoiseSession* reader = nullptr;
    ASSERT_TRUE(pair.initiator.WriteHandshakeMessage({}, message));
    if (c.which == Received::Message1) {
        reader = &pair.responder;
    } else {
        ASSERT_TRUE(pair.responder.ReadHandshakeMessage(message, payload));
        ASSERT_TRUE(pair.responder.WriteHandshakeMessage({}, message));
        if (c.which == Received::Message2) {
            reader = &pair.initiator;
        } else {
            ASSERT_TRUE(pair.initiator.ReadHandshakeMessage(message, payload));
            ASSERT_TRUE(pair.initiator.WriteHandshakeMessage({}, message));
            reader = &pair.responder;
        }
    }
    // The message was written with an empty payload, so its size is that of the keys alone.
    // Whatever a case adds beyond it has to come back as payload.
    const std::size_t keys_size = message.size();
    const std::uint8_t step_before = reader->Step();

    const Result result = reader->ReadHandshakeMessage(Resized(message, c.size), payload);
    if (c.error == nullptr) {
        ASSERT_TRUE(result) << result.error().ToString();
        EXPECT_EQ(reader->Step(), step_before + 1);
        // Resizing an empty message counts up from 0, the same pattern Resized put behind the
        // keys. For size 70 both sides are the six bytes 00 to 05.
        EXPECT_EQ(Hex(payload), Hex(Resized({}, c.size - keys_size)));
        return;
    }
    ExpectError(result, ErrorCode::KeyDerivationFailed, c.error);
    // A message that is too short ends the handshake for good: the session moves to Failed without
    // counting the step, and later calls are refused because of that state.
    EXPECT_EQ(reader->State(), NoiseState::Failed);
    EXPECT_EQ(reader->Step(), step_before);
    Bytes out;
    ExpectError(reader->Encrypt(Text("x"), out), ErrorCode::NotReady, "Noise session not established");
    ExpectError(reader->WriteHandshakeMessage({}, out), ErrorCode::NotReady, "Noise handshake not in progress");
}

// The sizes sit on both sides of each limit: 64 and 63 for message 1, 128 and 127 for message 2,
// 64 and 10 for message 3. The case names become gtest test names, which have to be unique and may
// hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoiseMessageLength,
    testing::Values(LengthCase{"message1_exactly_64", Received::Message1, 64, nullptr},
                    LengthCase{"message1_70_has_6_payload_bytes", Received::Message1, 70, nullptr},
                    LengthCase{"message1_63", Received::Message1, 63, "Msg 1 too short (need 64+ bytes)"},
                    LengthCase{"message1_empty", Received::Message1, 0, "Msg 1 too short (need 64+ bytes)"},
                    LengthCase{"message2_exactly_128", Received::Message2, 128, nullptr},
                    LengthCase{"message2_127", Received::Message2, 127, "Msg 2 too short (need 128+ bytes)"},
                    LengthCase{"message3_exactly_64", Received::Message3, 64, nullptr},
                    LengthCase{"message3_with_payload", Received::Message3, 80, nullptr},
                    LengthCase{"message3_10", Received::Message3, 10, "Msg 3 too short (need static key), size: 10"}),
    [](const testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

TEST(NoiseSession, HandshakeCallsOutOfTurnAreRefusedWithoutSideEffects) {
    NoisePair pair;
    Bytes message, payload;
    // Both sessions are Handshaking from Initialize on, but the initiator has to write first and
    // the responder has to read first.
    ExpectError(pair.responder.WriteHandshakeMessage({}, message), ErrorCode::NotReady,
                "Unexpected WriteHandshakeMessage state");
    // 128 bytes would be long enough for message 2, so this refusal is about the turn and not the
    // length.
    ExpectError(pair.initiator.ReadHandshakeMessage(Bytes(128, 1), payload), ErrorCode::NotReady,
                "Unexpected ReadHandshakeMessage state");
    // Succeeds after the refused read, which shows that a call out of turn leaves the session
    // usable, unlike a malformed message.
    ASSERT_TRUE(pair.initiator.WriteHandshakeMessage({}, message));
    ExpectError(pair.initiator.WriteHandshakeMessage({}, message), ErrorCode::NotReady,
                "Unexpected WriteHandshakeMessage state");
    // One step for the message that was written; the refused read and the refused second write
    // added nothing.
    EXPECT_EQ(pair.initiator.Step(), 1);
    EXPECT_EQ(pair.initiator.State(), NoiseState::Handshaking);
    EXPECT_EQ(pair.responder.State(), NoiseState::Handshaking);

    // A session that was never initialized answers with a different text from one that is
    // handshaking but out of turn.
    NoiseSession idle;
    ExpectError(idle.WriteHandshakeMessage({}, message), ErrorCode::NotReady, "Noise handshake not in progress");
    ExpectError(idle.ReadHandshakeMessage(Bytes(64, 1), payload), ErrorCode::NotReady,
                "Noise handshake not in progress");
    // 32 bytes is more than a tag, so the refusal comes from the missing session and not from the
    // record's length.
    ExpectError(idle.Decrypt(Bytes(32, 1), payload), ErrorCode::NotReady, "Noise session not established");
}

TEST(NoiseSession, WritesAndReturnsPayloadsAfterTheKeys) {
    NoisePair pair;
    Bytes message, payload;
    ASSERT_TRUE(pair.initiator.WriteHandshakeMessage(Text("hello"), message));
    // The 64 bytes of the ephemeral key and then the five of "hello", which makes 69.
    ASSERT_EQ(message.size(), 64u + 5);
    ASSERT_TRUE(pair.responder.ReadHandshakeMessage(message, payload));
    EXPECT_EQ(Hex(payload), Hex(Text("hello")));
}

TEST(NoiseSession, PeerStaticKeyOfZerosFailsKeyDerivation) {
    NoisePair pair;
    Bytes message, payload;
    ASSERT_TRUE(pair.initiator.WriteHandshakeMessage({}, message));
    ASSERT_TRUE(pair.responder.ReadHandshakeMessage(message, payload));
    ASSERT_TRUE(pair.responder.WriteHandshakeMessage({}, message));
    // In message 2 bytes 0 to 63 are the ephemeral key and 64 to 127 the static one. The point (0,
    // 0) is not on P-256, so no shared secret can be computed with it.
    std::fill(message.begin() + 64, message.end(), 0);
    // Reading accepts the key as it is; the ECDH runs when the initiator writes message 3, so the
    // failure shows up there.
    ASSERT_TRUE(pair.initiator.ReadHandshakeMessage(message, payload));

    ExpectError(pair.initiator.WriteHandshakeMessage({}, message), ErrorCode::KeyDerivationFailed,
                "ECDH/HKDF derivation failed");
    EXPECT_EQ(pair.initiator.State(), NoiseState::Failed);
    // Writing message 1 and reading message 2 make two steps; the failed third one is not counted.
    EXPECT_EQ(pair.initiator.Step(), 2);
    ExpectError(pair.initiator.Encrypt(Text("x"), message), ErrorCode::NotReady, "Noise session not established");
}

TEST(NoiseSession, AllZeroKeyPairsAreNeverUsed) {
    // A default-constructed pair counts as empty, and Initialize refuses it for either role of
    // key, static or ephemeral.
    const KeyPair none;
    ASSERT_TRUE(none.IsEmpty());
    NoiseSession session;
    ExpectError(session.Initialize(NoiseRole::Initiator, none), ErrorCode::KeyDerivationFailed,
                "Noise static key pair missing");
    EXPECT_EQ(session.State(), NoiseState::Failed);
    Bytes message;
    ExpectError(session.WriteHandshakeMessage({}, message), ErrorCode::NotReady, "Noise handshake not in progress");
    EXPECT_TRUE(message.empty());

    // The same session is initialized again after its failure. It gets past the static key check
    // this time and stops at the ephemeral pair.
    ExpectError(session.Initialize(NoiseRole::Responder, KeyPair::Generate(), none), ErrorCode::KeyDerivationFailed,
                "Noise ephemeral key pair missing");
    EXPECT_EQ(session.State(), NoiseState::Failed);
}

TEST(NoiseSession, GeneratedKeyPairIsConsistent) {
    const KeyPair pair = KeyPair::Generate();
    ASSERT_FALSE(pair.IsEmpty());
    // The derivation returns an optional; an empty one compares unequal to the key, so a failed
    // derivation fails the test as well.
    EXPECT_EQ(platform::DeriveP256PublicKey(pair.private_key), pair.public_key);
    EXPECT_NE(KeyPair::Generate().private_key, pair.private_key);
}

TEST(NoiseSession, ASecretGivesItsOwnLastingKeyPair) {
    const std::array<std::uint8_t, 32> deviceKey{1, 2, 3};
    std::array<std::uint8_t, 32> otherKey = deviceKey;
    // Changes one bit, turning the last byte from 0 into 1. That has to be enough to give a
    // different pair.
    otherKey[31] ^= 1;
    const KeyPair pair = KeyPair::FromSecret(deviceKey);
    ASSERT_FALSE(pair.IsEmpty());
    EXPECT_EQ(platform::DeriveP256PublicKey(pair.private_key), pair.public_key);
    EXPECT_EQ(KeyPair::FromSecret(deviceKey).public_key, pair.public_key) << "the same secret, the same pair";
    EXPECT_NE(KeyPair::FromSecret(otherKey).public_key, pair.public_key);
}

class EstablishedNoise : public testing::Test {
protected:
    // If the handshake fails here, gtest skips the test body, so the tests below can rely on an
    // established pair.
    void SetUp() override { pair_.Complete(); }

    // Each call uses up one of the initiator's counters, so the records have to reach the
    // responder in the order they were sealed.
    Bytes Seal(std::string_view text) {
        Bytes record;
        EXPECT_TRUE(pair_.initiator.Encrypt(Text(text), record));
        return record;
    }

    NoisePair pair_;
    // Starts out non-empty, so finding it empty after a call proves that Decrypt cleared it.
    Bytes plaintext_ = Bytes(8, 0xee);
};

TEST_F(EstablishedNoise, RecordShorterThanTheTagIsRefused) {
    // One byte less than the 16-byte tag, the smallest size a record can have.
    ExpectError(pair_.responder.Decrypt(Bytes(15, 0), plaintext_), ErrorCode::DecryptFailed,
                "Ciphertext smaller than AEAD tag");
    EXPECT_TRUE(plaintext_.empty());
    // Sealed with counter 0, so it opens only if the refused record did not use up the responder's
    // counter.
    const Bytes record = Seal("still in step");
    ASSERT_TRUE(pair_.responder.Decrypt(record, plaintext_));
}

TEST_F(EstablishedNoise, SixteenByteRecordIsAnEmptyPlaintextAndAdvancesTheCounter) {
    const Bytes empty = Seal("");
    ASSERT_EQ(empty.size(), kTagSize);
    ASSERT_TRUE(pair_.responder.Decrypt(empty, plaintext_));
    EXPECT_TRUE(plaintext_.empty());
    // The next record was sealed with counter 1; it only opens if the counter advanced.
    ASSERT_TRUE(pair_.responder.Decrypt(Seal("next"), plaintext_));
    EXPECT_EQ(Hex(plaintext_), Hex(Text("next")));
}

// Opening into caller-owned space: space of the wrong size is refused without using up the record's
// counter, and a forged record leaves zeros there.
TEST_F(EstablishedNoise, OpeningIntoCallerSpaceNeedsThePlaintextsSize) {
    const Bytes record = Seal("payload");
    // "payload" has seven bytes, so this space is one byte too large. The fill value shows later
    // which bytes were written.
    Bytes space(8, 0xee);
    // The cast to a span selects the overload that writes into the caller's space instead of
    // resizing a vector.
    ExpectError(pair_.responder.Decrypt(record, std::span<std::uint8_t>(space)), ErrorCode::DecryptFailed,
                "Plaintext space does not match the record");
    // The size is checked before any decryption, so nothing has been written yet.
    EXPECT_EQ(space, Bytes(8, 0xee));
    Bytes tampered = record;
    tampered.back() ^= 0x01;
    const std::span<std::uint8_t> exact = std::span(space).first(7);
    ExpectError(pair_.responder.Decrypt(tampered, exact), ErrorCode::DecryptFailed,
                "AES-GCM decrypt failed / tag mismatch");
    // The seven bytes handed over were zeroed; the eighth lies outside the span and keeps its fill
    // value.
    EXPECT_EQ(space, (Bytes{0, 0, 0, 0, 0, 0, 0, 0xee}));
    // Opens at the counter the record was sealed with, so neither the wrong size nor the forgery
    // advanced it.
    ASSERT_TRUE(pair_.responder.Decrypt(record, exact));
    EXPECT_EQ(Hex(exact), Hex(Text("payload")));
}

TEST_F(EstablishedNoise, FlippedTagBitFailsAndTheIntactRecordStillOpens) {
    const Bytes record = Seal("payload");
    Bytes tampered = record;
    // The tag follows the ciphertext, so the last byte belongs to the tag and the ciphertext
    // itself is unchanged.
    tampered.back() ^= 0x01;
    ExpectError(pair_.responder.Decrypt(tampered, plaintext_), ErrorCode::DecryptFailed,
                "AES-GCM decrypt failed / tag mismatch");
    EXPECT_TRUE(plaintext_.empty());
    ASSERT_TRUE(pair_.responder.Decrypt(record, plaintext_));
    EXPECT_EQ(Hex(plaintext_), Hex(Text("payload")));
}

TEST_F(EstablishedNoise, ResetDropsTransportKeys) {
    // Resets one side of an established pair: the state, the step count, the peer's key and the
    // ability to send all go back to where an unused session starts.
    pair_.initiator.Reset();
    EXPECT_EQ(pair_.initiator.State(), NoiseState::Idle);
    EXPECT_EQ(pair_.initiator.Step(), 0);
    EXPECT_EQ(pair_.initiator.PeerStaticKey(), PublicKey{});
    Bytes record;
    ExpectError(pair_.initiator.Encrypt(Text("x"), record), ErrorCode::NotReady, "Noise session not established");
}

TEST(CipherState, WithoutKeyRefusesBothDirections) {
    CipherState state;
    Bytes out;
    ExpectError(state.EncryptWithAd({}, Text("x"), out), ErrorCode::NotReady, "CipherState has no key");
    // 20 bytes is longer than a tag, so the missing key is the reason for the refusal.
    ExpectError(state.DecryptWithAd({}, Bytes(20, 0), out), ErrorCode::NotReady, "CipherState has no key");
}

TEST(CipherState, CounterAdvancesOnSuccessOnly) {
    const std::array<std::uint8_t, 32> key{1, 2, 3};
    CipherState sender, receiver;
    ASSERT_TRUE(sender.InitializeKey(key));
    ASSERT_TRUE(receiver.InitializeKey(key));
    Bytes record, plaintext;
    ASSERT_TRUE(sender.EncryptWithAd(Text("ad"), Text("abc"), record));
    // The counter is the number the next record will use, so it reads 1 after record 0.
    EXPECT_EQ(sender.Counter(), 1u);
    EXPECT_FALSE(receiver.DecryptWithAd({}, record, plaintext));  // associated data is authenticated
    EXPECT_EQ(receiver.Counter(), 0u);
    // The same record opens with the right associated data because the failed attempt left the
    // receiver at counter 0, the one the sender used.
    ASSERT_TRUE(receiver.DecryptWithAd(Text("ad"), record, plaintext));
    EXPECT_EQ(receiver.Counter(), 1u);
}

}  // namespace
}  // namespace vorlyn::crypto
