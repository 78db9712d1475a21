#pragma once

// The cryptography under the secure channel: P-256 key pairs, a three-message handshake in the
// shape of Noise XX (keys travel in the clear, no handshake hash) and the AES-256-GCM cipher states
// of the two transport directions. No socket I/O here: the channel frames and moves the bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/error.h"
#include "platform/crypto/aes_gcm.h"

namespace vorlyn::crypto {

inline constexpr std::size_t kPublicKeySize = 64;
inline constexpr std::size_t kPrivateKeySize = 32;
inline constexpr std::size_t kTagSize = platform::AesGcm256::kTagSize;

using PublicKey = std::array<std::uint8_t, kPublicKeySize>;
using Result = std::expected<void, common::Error>;

// A P-256 key pair as raw bytes: public key X then Y (32 bytes each, big-endian), private scalar
// (32 bytes, big-endian). All zero bytes mean "no key".
struct KeyPair {
    PublicKey public_key{};
    std::array<std::uint8_t, kPrivateKeySize> private_key{};

    KeyPair() = default;
    KeyPair(const KeyPair&) = default;
    KeyPair& operator=(const KeyPair&) = default;
    ~KeyPair();  // wipes the private key

    // A fresh random pair; all zero (and an error line logged) if generation fails.
    static KeyPair Generate();
    // The one pair that belongs to `secret` (HKDF-SHA256 gives the scalar): the same secret always
    // gives the same pair. All zero if derivation fails.
    static KeyPair FromSecret(std::span<const std::uint8_t> secret);
    bool IsEmpty() const;
};

// One direction of transport encryption: the expanded AES-256 key and the record counter, which
// gives the nonce (4 zero bytes, then the counter big-endian) and advances on success only.
class CipherState {
public:
    // False if the cipher context could not be created; the state then has no key.
    bool InitializeKey(std::span<const std::uint8_t, platform::AesGcm256::kKeySize> key);
    bool HasKey() const { return aead_.has_value(); }
    std::uint64_t Counter() const { return counter_; }
    // Drops the key (its schedule is wiped) and the counter.
    void Clear();

    // `out` becomes ciphertext then tag (plaintext + 16 bytes); cleared on failure.
    Result EncryptWithAd(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                         std::vector<std::uint8_t>& out);
    // `out` becomes the plaintext (input - 16 bytes); cleared on failure.
    Result DecryptWithAd(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                         std::vector<std::uint8_t>& out);
    // The plaintext goes to `out`, which must be exactly input - 16 bytes long; zeroed on a failed
    // authentication, so no unauthenticated byte is left there.
    Result DecryptWithAd(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                         std::span<std::uint8_t> out);

private:
    std::optional<platform::AesGcm256> aead_;
    std::uint64_t counter_ = 0;
};

// The initiator dialled (the viewer); the responder accepted (the host).
enum class NoiseRole : std::uint8_t { Initiator = 0, Responder = 1 };

enum class NoiseState : std::uint8_t { Idle = 0, Handshaking = 1, Established = 2, Failed = 3 };

// One handshake and, after it, the two transport cipher states. Not locked: the handshake runs on
// one thread; afterwards one thread may encrypt while another decrypts.
class NoiseSession {
public:
    NoiseSession();
    ~NoiseSession();
    NoiseSession(const NoiseSession&) = delete;
    NoiseSession& operator=(const NoiseSession&) = delete;

    // Starts over with a fresh ephemeral pair. Fails (state Failed) when the static pair or the
    // generated ephemeral pair is the all-zero "no key".
    Result Initialize(NoiseRole role, const KeyPair& local_static);
    // The same with a given ephemeral pair, so a handshake can be reproduced from fixed keys.
    Result Initialize(NoiseRole role, const KeyPair& local_static, const KeyPair& local_ephemeral);

    // `out` is cleared, then receives this side's next message followed by `payload`.
    Result WriteHandshakeMessage(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
    // Consumes the peer's next message; `payload` receives the bytes after its keys.
    Result ReadHandshakeMessage(std::span<const std::uint8_t> message, std::vector<std::uint8_t>& payload);

    Result Encrypt(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out);
    Result Decrypt(std::span<const std::uint8_t> ciphertext, std::vector<std::uint8_t>& out);
    // Decrypt into caller-owned space of exactly the plaintext's size (input - 16 bytes).
    Result Decrypt(std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out);

    // Back to Idle; the peer's keys and both cipher states are wiped, the local pairs stay.
    void Reset();

    NoiseRole Role() const { return role_; }
    NoiseState State() const { return state_; }
    std::uint8_t Step() const { return step_; }
    const PublicKey& PeerStaticKey() const { return peer_static_; }

private:
    struct Secrets;

    Result DeriveTransportKeys();
    // Ends the handshake for good (state Failed) with a code 600 error.
    Result FailHandshake(std::string_view message);

    NoiseRole role_ = NoiseRole::Initiator;
    NoiseState state_ = NoiseState::Idle;
    std::uint8_t step_ = 0;
    PublicKey peer_static_{};
    std::unique_ptr<Secrets> secrets_;
};

std::unique_ptr<NoiseSession> CreateNoiseSession();

}  // namespace vorlyn::crypto
