/*
 * Agrees two AES-256-GCM keys through a three-message handshake, then encrypts one record stream
 * per direction. Initialize comes first; the two sides then take turns with WriteHandshakeMessage
 * and ReadHandshakeMessage, and step_ counts the messages on both sides, whether written or read.
 * The message at step 2 makes either side run DeriveTransportKeys, which keys the send and receive
 * cipher states and opens Encrypt and Decrypt. Records carry no counter, so the peer has to
 * decrypt them in the order they were encrypted.
 */
#include "net/noise_session.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <string>

#include "foundation/logger.h"
#include "platform/crypto/crypto.h"

namespace vorlyn::crypto {

namespace {

using common::ErrorCategory;
using common::ErrorCode;

// Both peers derive with exactly these bytes: the salt is SHA-256 of the 15-byte protocol label,
// the infos are the 9-byte labels without a terminating zero.
constexpr std::string_view kProtocolLabel = "VorlYN_Noise_XX";
// The labels are named from the initiator's side: "vorlyn-tx" gives the key it sends with, which
// is the responder's receive key. The two must differ, because both directions count nonces from 0
// and a shared key would meet the same nonce twice.
constexpr std::string_view kInitiatorSendLabel = "vorlyn-tx";
constexpr std::string_view kResponderSendLabel = "vorlyn-rx";

constexpr std::size_t kSecretSize = platform::kP256SharedSecretSize;
using SecretSpan = std::span<std::uint8_t, kSecretSize>;

std::unexpected<common::Error> SecurityError(ErrorCode code, std::string_view message) {
    return common::Fail(code, message, ErrorCategory::Security);
}

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool IsAllZero(std::span<const std::uint8_t> bytes) {
    return std::ranges::all_of(bytes, [](std::uint8_t byte) { return byte == 0; });
}

// Plain P-256 Diffie-Hellman: the X coordinate of the shared point. Fails for a peer key that is
// not a curve point (all zeros included).
bool EcDh(const KeyPair& local, const PublicKey& peer_public, SecretSpan shared) {
    return platform::P256Ecdh(local.private_key, peer_public, shared);
}

void Append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Wipes a secret on every way out of a scope.
class WipeOnExit {
public:
    // Keeps a view, not a copy, so the guarded bytes must outlive this object.
    explicit WipeOnExit(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
    ~WipeOnExit() { platform::SecureWipe(bytes_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::span<std::uint8_t> bytes_;
};

}  // namespace

// Copies and temporaries run this too, each wiping its own scalar. The public half is no secret
// and stays.
KeyPair::~KeyPair() { platform::SecureWipe(private_key); }

KeyPair KeyPair::Generate() {
    KeyPair pair;
    if (const auto generated = platform::GenerateP256KeyPair()) {
        pair.public_key = generated->public_key;
        pair.private_key = generated->private_key;
    } else {
        common::Logger::GetCoreLogger()->error("NoiseProtocol: SecKeyCreateRandomKey failed");
    }
    return pair;
}

KeyPair KeyPair::FromSecret(std::span<const std::uint8_t> secret) {
    constexpr std::string_view kInfo = "vorlyn channel static key";
    // The extra byte at the end holds the counter: 25 label bytes plus 1 make 26.
    std::array<std::uint8_t, kInfo.size() + 1> info{};
    std::copy(kInfo.begin(), kInfo.end(), info.begin());
    KeyPair pair;
    // A scalar outside [1, order) is rare (about 2^-32); the next counter value gives another.
    for (std::uint8_t counter = 0; counter < 8; ++counter) {
        info.back() = counter;
        // A failed HKDF ends the search; a scalar that yields no public key moves on to the next
        // counter.
        if (!platform::HkdfSha256({}, secret, info, pair.private_key)) break;
        if (const auto public_key = platform::DeriveP256PublicKey(pair.private_key)) {
            pair.public_key = *public_key;
            return pair;
        }
    }
    common::Logger::GetCoreLogger()->error("NoiseProtocol: no static key could be derived from the device key");
    // Not `pair`: it may still hold the last rejected scalar, and IsEmpty would then take it for a
    // real key.
    return KeyPair{};
}

// Both halves must be zero, so a pair with just one half filled counts as present.
bool KeyPair::IsEmpty() const { return IsAllZero(public_key) && IsAllZero(private_key); }

// The counter restarts with the key, so installing a key that has already encrypted records would
// repeat its nonces.
bool CipherState::InitializeKey(std::span<const std::uint8_t, platform::AesGcm256::kKeySize> key) {
    aead_ = platform::AesGcm256::Create(key);
    counter_ = 0;
    return aead_.has_value();
}

void CipherState::Clear() {
    aead_.reset();
    counter_ = 0;
}

Result CipherState::EncryptWithAd(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                                  std::vector<std::uint8_t>& out) {
    if (!aead_) return SecurityError(ErrorCode::NotReady, "CipherState has no key");
    // `plaintext` must not point into `out`, since the resize may move that storage. 100 bytes of
    // plaintext make a 116-byte record.
    out.resize(plaintext.size() + kTagSize);
    if (!aead_->Seal(platform::CounterNonce(counter_), ad, plaintext, out)) {
        out.clear();
        return SecurityError(ErrorCode::EncryptFailed, "AES-GCM encrypt failed");
    }
    // The third record under a key is sealed with counter 2. The peer's receive counter must stand
    // at the same value, or its tag check fails.
    ++counter_;
    return {};
}

Result CipherState::DecryptWithAd(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                                  std::vector<std::uint8_t>& out) {
    // Input shorter than a tag gets an empty buffer instead of a wrapped unsigned size; the
    // overload below then rejects it. Exactly 16 bytes is valid and opens to an empty plaintext.
    out.resize(ciphertext.size() < kTagSize ? 0 : ciphertext.size() - kTagSize);
    // The explicit span selects the other overload; passing the vector itself would call this
    // method again without end.
    Result opened = DecryptWithAd(ad, ciphertext, std::span<std::uint8_t>(out));
    if (!opened) out.clear();
    return opened;
}

Result CipherState::DecryptWithAd(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                                  std::span<std::uint8_t> out) {
    if (!aead_) return SecurityError(ErrorCode::NotReady, "CipherState has no key");
    // Comes before the size comparison so that the subtraction there cannot wrap.
    if (ciphertext.size() < kTagSize) return SecurityError(ErrorCode::DecryptFailed, "Ciphertext smaller than AEAD tag");
    if (out.size() != ciphertext.size() - kTagSize) {
        return SecurityError(ErrorCode::DecryptFailed, "Plaintext space does not match the record");
    }
    if (!aead_->Open(platform::CounterNonce(counter_), ad, ciphertext, out)) {
        return SecurityError(ErrorCode::DecryptFailed, "AES-GCM decrypt failed / tag mismatch");
    }
    // A rejected record leaves the counter alone, so the genuine record for this position can
    // still be opened.
    ++counter_;
    return {};
}

// Key pairs and cipher states wipe themselves when replaced or destroyed.
struct NoiseSession::Secrets {
    KeyPair local_static;
    KeyPair local_ephemeral;
    PublicKey peer_ephemeral{};
    CipherState send;
    CipherState receive;
};

// Secrets exists for the whole life of the session, so the other methods use secrets_ without a
// null check. Destructor and constructor live here because the type is incomplete in the header.
NoiseSession::NoiseSession() : secrets_(std::make_unique<Secrets>()) {}

NoiseSession::~NoiseSession() = default;

Result NoiseSession::Initialize(NoiseRole role, const KeyPair& local_static) {
    // The temporary pair lives until the call returns; the session keeps a copy and the temporary
    // wipes its own.
    return Initialize(role, local_static, KeyPair::Generate());
}

Result NoiseSession::Initialize(NoiseRole role, const KeyPair& local_static, const KeyPair& local_ephemeral) {
    // Drops the old peer keys, cipher states and step first, so a session can be started again
    // from any state, Failed included.
    Reset();
    role_ = role;
    secrets_->local_static = local_static;
    secrets_->local_ephemeral = local_ephemeral;
    // An all-zero pair would put a known key on the wire and into the key schedule.
    if (local_static.IsEmpty()) return FailHandshake("Noise static key pair missing");
    if (local_ephemeral.IsEmpty()) return FailHandshake("Noise ephemeral key pair missing");
    state_ = NoiseState::Handshaking;
    common::Logger::GetCoreLogger()->info("NoiseSession initialized (Role: {}, Protocol: Noise_XX_P256_AESGCM)",
                                          role == NoiseRole::Initiator ? "Initiator" : "Responder");
    return {};
}

// The initiator writes at steps 0 and 2, the responder at step 1; the keys take 64, 128 and 64
// bytes. A call out of turn returns NotReady without touching state_ or step_, so the handshake
// can still go on.
Result NoiseSession::WriteHandshakeMessage(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
    out.clear();
    if (state_ != NoiseState::Handshaking) return SecurityError(ErrorCode::NotReady, "Noise handshake not in progress");
    const bool initiator = role_ == NoiseRole::Initiator;
    if (initiator && step_ == 0) {
        Append(out, secrets_->local_ephemeral.public_key);
    } else if (!initiator && step_ == 1) {
        Append(out, secrets_->local_ephemeral.public_key);
        Append(out, secrets_->local_static.public_key);
    } else if (initiator && step_ == 2) {
        Append(out, secrets_->local_static.public_key);
    } else {
        return SecurityError(ErrorCode::NotReady, "Unexpected WriteHandshakeMessage state");
    }
    Append(out, payload);
    // The sender of message 3 derives its keys before the message leaves. `out` is already filled
    // when that fails, so send it only after a successful result.
    if (step_ == 2) {
        if (auto derived = DeriveTransportKeys(); !derived) return derived;
    }
    ++step_;
    return {};
}

Result NoiseSession::ReadHandshakeMessage(std::span<const std::uint8_t> message, std::vector<std::uint8_t>& payload) {
    payload.clear();
    if (state_ != NoiseState::Handshaking) return SecurityError(ErrorCode::NotReady, "Noise handshake not in progress");
    const bool initiator = role_ == NoiseRole::Initiator;
    std::size_t keys_size = 0;
    if (!initiator && step_ == 0) {
        // A short message ends the handshake, unlike a call out of turn, which leaves it running.
        if (message.size() < kPublicKeySize) return FailHandshake("Msg 1 too short (need 64+ bytes)");
        std::ranges::copy(message.first(kPublicKeySize), secrets_->peer_ephemeral.begin());
        keys_size = kPublicKeySize;
    } else if (initiator && step_ == 1) {
        // Message 2 holds the ephemeral key in bytes 0-63, the static key in 64-127 and the
        // payload from 128 on: 130 bytes carry a 2-byte payload. Whether the keys are curve points
        // shows later, when DeriveTransportKeys uses them while the initiator writes message 3.
        if (message.size() < 2 * kPublicKeySize) return FailHandshake("Msg 2 too short (need 128+ bytes)");
        std::ranges::copy(message.first(kPublicKeySize), secrets_->peer_ephemeral.begin());
        std::ranges::copy(message.subspan(kPublicKeySize, kPublicKeySize), peer_static_.begin());
        keys_size = 2 * kPublicKeySize;
    } else if (!initiator && step_ == 2) {
        if (message.size() < kPublicKeySize) {
            return FailHandshake("Msg 3 too short (need static key), size: " + std::to_string(message.size()));
        }
        std::ranges::copy(message.first(kPublicKeySize), peer_static_.begin());
        keys_size = kPublicKeySize;
    } else {
        return SecurityError(ErrorCode::NotReady, "Unexpected ReadHandshakeMessage state");
    }
    Append(payload, message.subspan(keys_size));
    if (step_ == 2) {
        if (auto derived = DeriveTransportKeys(); !derived) return derived;
    }
    ++step_;
    return {};
}

// Joins three shared secrets in a fixed order: static with static, ephemeral with ephemeral, then
// the mixed one. With 32 bytes each they start at 0, 32 and 64 of `ikm`. Both peers must keep this
// order, or they derive different keys.
Result NoiseSession::DeriveTransportKeys() {
    std::array<std::uint8_t, 3 * kSecretSize> ikm{};
    std::array<std::uint8_t, platform::AesGcm256::kKeySize> initiator_send{};
    std::array<std::uint8_t, platform::AesGcm256::kKeySize> responder_send{};
    // Declared after the arrays, so the guards are destroyed first and wipe memory that still
    // exists.
    const WipeOnExit wipe_ikm(ikm), wipe_initiator_send(initiator_send), wipe_responder_send(responder_send);
    const auto dh = [&ikm](std::size_t index) { return SecretSpan(ikm.data() + index * kSecretSize, kSecretSize); };

    const Secrets& s = *secrets_;
    const bool initiator = role_ == NoiseRole::Initiator;
    // DH3 pairs the initiator's ephemeral key with the responder's static key on both sides.
    const bool agreed =
        EcDh(s.local_static, peer_static_, dh(0)) && EcDh(s.local_ephemeral, s.peer_ephemeral, dh(1)) &&
        (initiator ? EcDh(s.local_ephemeral, peer_static_, dh(2)) : EcDh(s.local_static, s.peer_ephemeral, dh(2)));
    platform::Sha256Digest salt{};
    // The chain stops at the first failure and may leave the key arrays zero; the test of
    // `derived` below keeps such keys from being installed.
    const bool derived = agreed && platform::Sha256(AsBytes(kProtocolLabel), salt) &&
                         platform::HkdfSha256(salt, ikm, AsBytes(kInitiatorSendLabel), initiator_send) &&
                         platform::HkdfSha256(salt, ikm, AsBytes(kResponderSendLabel), responder_send);
    // The roles mirror each other: what the initiator picks as its send key, the responder picks
    // as its receive key.
    const auto& send_key = initiator ? initiator_send : responder_send;
    const auto& receive_key = initiator ? responder_send : initiator_send;
    if (!derived || !secrets_->send.InitializeKey(send_key) || !secrets_->receive.InitializeKey(receive_key)) {
        // The send state may already hold a key when the receive state fails, so both are cleared.
        secrets_->send.Clear();
        secrets_->receive.Clear();
        return FailHandshake("ECDH/HKDF derivation failed");
    }
    // Set once both directions have keys, because Encrypt and Decrypt rely on this state alone.
    state_ = NoiseState::Established;
    common::Logger::GetCoreLogger()->info("[SECURE] Transport keys derived ({}).",
                                          initiator ? "initiator" : "responder");
    return {};
}

// Passes no associated data, so a record is bound to its direction by the key and to its place by
// the counter. Empty plaintext still gives a 16-byte record. Before the session is established,
// `out` is left as it was.
Result NoiseSession::Encrypt(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out) {
    if (state_ != NoiseState::Established) return SecurityError(ErrorCode::NotReady, "Noise session not established");
    return secrets_->send.EncryptWithAd({}, plaintext, out);
}

Result NoiseSession::Decrypt(std::span<const std::uint8_t> ciphertext, std::vector<std::uint8_t>& out) {
    if (state_ != NoiseState::Established) return SecurityError(ErrorCode::NotReady, "Noise session not established");
    return secrets_->receive.DecryptWithAd({}, ciphertext, out);
}

Result NoiseSession::Decrypt(std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out) {
    if (state_ != NoiseState::Established) return SecurityError(ErrorCode::NotReady, "Noise session not established");
    return secrets_->receive.DecryptWithAd({}, ciphertext, out);
}

// Touches both directions, so it must not run while another thread encrypts or decrypts. role_
// keeps its value, and the handshake methods refuse to work until Initialize is called again.
void NoiseSession::Reset() {
    state_ = NoiseState::Idle;
    step_ = 0;
    peer_static_.fill(0);
    secrets_->peer_ephemeral.fill(0);
    secrets_->send.Clear();
    secrets_->receive.Clear();
}

// Later handshake, Encrypt and Decrypt calls return NotReady until Initialize starts over.
Result NoiseSession::FailHandshake(std::string_view message) {
    state_ = NoiseState::Failed;
    return SecurityError(ErrorCode::KeyDerivationFailed, message);
}

std::unique_ptr<NoiseSession> CreateNoiseSession() { return std::make_unique<NoiseSession>(); }

}  // namespace vorlyn::crypto
