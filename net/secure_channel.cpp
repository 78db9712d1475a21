#include "net/secure_channel.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "foundation/logger.h"
#include "net/inbound_limits.h"
#include "net/noise_session.h"
#include "platform/clock.h"
#include "platform/mutex.h"

namespace vorlyn {

namespace {

using crypto::KeyPair;
using crypto::NoiseRole;
using crypto::NoiseSession;
using crypto::NoiseState;

constexpr std::size_t kMaxRecordPlaintext = 32768;
// Readers take frames a little larger than any writer produces (32768 + 16).
constexpr std::uint32_t kMaxFrameLength = 32832;
constexpr std::size_t kLengthFieldSize = 4;
// Records sealed before one gathered send: a long write leaves in pieces of up to 128 KiB.
constexpr std::size_t kRecordsPerSend = 4;
// Received bytes are read ahead into a buffer of eight whole frames, so one receive takes in every
// small record that has arrived.
constexpr std::size_t kInboxCapacity = 8 * (kLengthFieldSize + kMaxFrameLength);
constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kHandshakeReceiveTimeoutUs = 15 * kMicrosPerSecond;
constexpr std::size_t kFingerprintBytes = 8;

using LengthField = std::array<std::uint8_t, kLengthFieldSize>;

const std::shared_ptr<spdlog::logger>& ChannelLog() { return common::Logger::GetCoreLogger(); }

LengthField EncodeLength(std::size_t length) {
    LengthField field{};
    SpanWriter(field).U32(static_cast<std::uint32_t>(length));
    return field;
}

std::uint32_t DecodeLength(const LengthField& field) { return ByteReader(field).U32(); }

// Lower-case hex of the first min(size, max_count) bytes.
std::string ToHex(std::span<const std::uint8_t> bytes, std::size_t max_count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::size_t count = std::min(bytes.size(), max_count);
    std::string text;
    text.reserve(2 * count);
    for (const std::uint8_t byte : bytes.first(count)) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

// The process's static key pair, shared by every channel in both roles and never stored: the
// device's own once UseDeviceStaticKey has set it, else a random one. A failed generation is not
// kept, so the next handshake tries again; until then the all-zero pair comes back and the
// handshake refuses it.
vorlyn::Mutex& StaticKeyMutex() {
    static auto& mutex = *new vorlyn::Mutex;
    return mutex;
}

std::optional<KeyPair>& StaticKeySlot() {
    static auto& key = *new std::optional<KeyPair>;
    return key;
}

KeyPair LocalStaticKey() {
    vorlyn::MutexLock lock(StaticKeyMutex());
    std::optional<KeyPair>& key = StaticKeySlot();
    if (!key) {
        KeyPair generated = KeyPair::Generate();
        if (!generated.IsEmpty()) key = generated;
    }
    return key.value_or(KeyPair{});
}

// Bounds every handshake read to 15 s, or to the socket's own receive timeout when that is
// shorter, and puts the socket's timeout back when the handshake ends.
class HandshakeReceiveTimeout {
public:
    explicit HandshakeReceiveTimeout(int socket) : socket_(socket) {
        socklen_t size = sizeof saved_;
        saved_ok_ = ::getsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &saved_, &size) == 0;
        const std::int64_t saved_us = std::int64_t{saved_.tv_sec} * kMicrosPerSecond + saved_.tv_usec;
        const timeval bounded = saved_us > 0 && saved_us < kHandshakeReceiveTimeoutUs
                                    ? saved_
                                    : timeval{kHandshakeReceiveTimeoutUs / kMicrosPerSecond, 0};
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &bounded, sizeof bounded);
    }
    ~HandshakeReceiveTimeout() {
        if (saved_ok_) ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &saved_, sizeof saved_);
    }
    HandshakeReceiveTimeout(const HandshakeReceiveTimeout&) = delete;
    HandshakeReceiveTimeout& operator=(const HandshakeReceiveTimeout&) = delete;

private:
    int socket_;
    timeval saved_{};
    bool saved_ok_ = false;
};

vorlyn::Mutex& RegistryMutex() {
    static auto& m = *new vorlyn::Mutex;
    return m;
}

std::map<int, SecureChannel*>& Registry() VORLYN_REQUIRES(RegistryMutex()) {
    static auto& reg = *new std::map<int, SecureChannel*>;
    return reg;
}

}  // namespace

struct SecureChannel::Impl {
    int socket = -1;
    std::unique_ptr<NoiseSession> session = crypto::CreateNoiseSession();
    std::atomic<bool> established{false};
    std::string peer_fingerprint;
    std::atomic<std::int64_t> last_receive_ms{0};

    vorlyn::Mutex send_mutex;
    // The records of one gathered send: length fields and sealed bodies.
    std::array<LengthField, kRecordsPerSend> lengths_out VORLYN_GUARDED_BY(send_mutex);
    std::array<std::vector<std::uint8_t>, kRecordsPerSend> records_out VORLYN_GUARDED_BY(send_mutex);

    // Bytes read ahead and not yet opened, [inbox_begin, inbox_end) of inbox: whole frames and at
    // most one partial frame at the end. Receiving thread only, as are the members below.
    std::vector<std::uint8_t> inbox;
    std::size_t inbox_begin = 0;
    std::size_t inbox_end = 0;
    std::vector<std::uint8_t> plaintext;  // the latest record's plaintext, handed out from read_offset
    std::size_t read_offset = 0;

    std::chrono::milliseconds handshake_limit{};
    std::optional<SocketDeadline> handshake_deadline;  // set by the peer's first handshake byte

    bool WriteHandshakeStep(std::string_view label);
    bool ReceiveHandshakeBytes(std::uint8_t* data, std::size_t length);
    bool HandshakeReadFailed(std::string_view label) const;
    bool ReadHandshakeStep(std::string_view label);
    bool FillInbox(std::size_t count, std::optional<SocketDeadline> deadline);
    bool TakeFrame(std::optional<SocketDeadline> deadline, std::span<const std::uint8_t>& sealed);
    bool PumpOneRecord(std::optional<SocketDeadline> deadline, std::span<std::uint8_t> room, std::size_t& delivered);
    std::size_t BufferedPlaintext() const;
    bool SendAll(const void* data, std::size_t length, std::optional<SocketDeadline> deadline);
    bool RecvAll(void* data, std::size_t length, std::optional<SocketDeadline> deadline);
};

bool SecureChannel::Impl::WriteHandshakeStep(std::string_view label) {
    std::vector<std::uint8_t> message;
    if (auto written = session->WriteHandshakeMessage({}, message); !written) {
        ChannelLog()->error("[SECURE] {}: handshake write failed: {}", label, written.error().ToString());
        return false;
    }
    ChannelLog()->info("[SECURE] {}: handshake message out, {} bytes", label, message.size());
    return PlainSendAll(socket, EncodeLength(message.size()), message);
}

// The wait for the peer's first byte is bounded by the handshake's receive timeout; from that byte
// on the whole exchange runs against one deadline, so a peer that drip-feeds its bytes is cut.
bool SecureChannel::Impl::ReceiveHandshakeBytes(std::uint8_t* data, std::size_t length) {
    if (length == 0) return true;
    if (!handshake_deadline) {
        if (!PlainRecvAll(socket, data, 1)) return false;
        handshake_deadline = std::chrono::steady_clock::now() + handshake_limit;
        ++data;
        --length;
    }
    return PlainRecvAllBefore(socket, data, length, *handshake_deadline);
}

bool SecureChannel::Impl::HandshakeReadFailed(std::string_view label) const {
    if (errno == ETIMEDOUT && handshake_deadline) {
        ChannelLog()->warn("[SECURE] {}: handshake not finished {} ms after the peer's first byte.", label,
                           handshake_limit.count());
    }
    return false;
}

bool SecureChannel::Impl::ReadHandshakeStep(std::string_view label) {
    LengthField field{};
    if (!ReceiveHandshakeBytes(field.data(), field.size())) return HandshakeReadFailed(label);
    const std::uint32_t length = DecodeLength(field);
    if (length > kMaxFrameLength) return false;
    std::vector<std::uint8_t> message(length);
    if (!ReceiveHandshakeBytes(message.data(), message.size())) return HandshakeReadFailed(label);
    ChannelLog()->info("[SECURE] {}: handshake message in, {} bytes", label, length);
    std::vector<std::uint8_t> payload;  // the channel sends no payloads and ignores any it gets
    if (auto read = session->ReadHandshakeMessage(message, payload); !read) {
        ChannelLog()->error("[SECURE] {}: handshake read failed: {}", label, read.error().ToString());
        return false;
    }
    return true;
}

// Reads until the inbox holds at least `count` unopened bytes (at most one frame with its length
// field), taking in whatever else has arrived as long as it fits. errno stays as the failed receive
// left it.
bool SecureChannel::Impl::FillInbox(std::size_t count, std::optional<SocketDeadline> deadline) {
    if (inbox.empty()) inbox.resize(kInboxCapacity);
    while (inbox_end - inbox_begin < count) {
        if (inbox_begin + count > inbox.size()) {
            std::memmove(inbox.data(), inbox.data() + inbox_begin, inbox_end - inbox_begin);
            inbox_end -= inbox_begin;
            inbox_begin = 0;
        }
        std::uint8_t* free_space = inbox.data() + inbox_end;
        const std::size_t capacity = inbox.size() - inbox_end;
        const std::size_t received = deadline ? PlainRecvSomeBefore(socket, free_space, capacity, *deadline)
                                              : PlainRecvSome(socket, free_space, capacity);
        if (received == 0) return false;
        inbox_end += received;
    }
    return true;
}

// Takes the next whole frame out of the inbox, reading more bytes only when the inbox does not hold
// it whole; `sealed` then points into the inbox until the next fill. errno stays as the failed receive
// left it.
bool SecureChannel::Impl::TakeFrame(std::optional<SocketDeadline> deadline, std::span<const std::uint8_t>& sealed) {
    if (!FillInbox(kLengthFieldSize, deadline)) {
        const int error = errno;
        ChannelLog()->error(
            "[SECURE] PumpOneRecord: no record header - {} (errno {})",
            error == 0 ? std::string("peer closed the connection") : std::system_category().message(error), error);
        errno = error;
        return false;
    }
    const std::uint32_t length = ByteReader(std::span(inbox).subspan(inbox_begin, kLengthFieldSize)).U32();
    if (length == 0 || length > kMaxFrameLength) {
        ChannelLog()->error("[SECURE] Rejecting record with implausible length {}", length);
        return false;
    }
    if (!FillInbox(kLengthFieldSize + length, deadline)) {
        const int error = errno;
        ChannelLog()->error("[SECURE] PumpOneRecord: RawRecvAll failed for ct");
        errno = error;
        return false;
    }
    sealed = std::span<const std::uint8_t>(inbox.data() + inbox_begin + kLengthFieldSize, length);
    inbox_begin += kLengthFieldSize + length;
    if (inbox_begin == inbox_end) inbox_begin = inbox_end = 0;
    return true;
}

// Reads and opens the next record: straight into `room` when its plaintext fits there (`delivered`
// is then its size), else into the plaintext buffer, to be handed out from read_offset (`delivered`
// is 0). Called only when every opened byte has been handed out. A failed authentication leaves
// zeros, never unauthenticated bytes, where the plaintext was to go.
bool SecureChannel::Impl::PumpOneRecord(std::optional<SocketDeadline> deadline, std::span<std::uint8_t> room,
                                        std::size_t& delivered) {
    delivered = 0;
    std::span<const std::uint8_t> sealed;
    if (!TakeFrame(deadline, sealed)) return false;
    const std::size_t opened_size = sealed.size() - std::min(sealed.size(), crypto::kTagSize);
    const bool direct = sealed.size() >= crypto::kTagSize && opened_size <= room.size();
    if (!direct) {
        plaintext.resize(opened_size);
        read_offset = 0;
    }
    const std::span<std::uint8_t> target = direct ? room.first(opened_size) : std::span<std::uint8_t>(plaintext);
    if (auto opened = session->Decrypt(sealed, target); !opened) {
        ChannelLog()->error("[SECURE] Record failed authentication (len={}): {}", sealed.size(),
                            opened.error().ToString());
        plaintext.clear();
        read_offset = 0;
        return false;
    }
    if (direct) delivered = opened_size;
    last_receive_ms.store(platform::SteadyNanoseconds() / 1'000'000, std::memory_order_relaxed);
    return true;
}

// The rest of the opened record or, once that is handed out, the next record if it has been read
// ahead whole; it counts before it is checked, and a frame that RecvAll will refuse counts as one
// byte so that the caller goes on to read it.
std::size_t SecureChannel::Impl::BufferedPlaintext() const {
    if (read_offset < plaintext.size()) return plaintext.size() - read_offset;
    if (inbox_end - inbox_begin < kLengthFieldSize) return 0;
    const std::uint32_t length = ByteReader(std::span(inbox).subspan(inbox_begin, kLengthFieldSize)).U32();
    if (length == 0 || length > kMaxFrameLength) return 1;
    if (inbox_end - inbox_begin - kLengthFieldSize < length) return 0;
    return std::clamp<std::size_t>(length - std::min<std::size_t>(length, crypto::kTagSize), 1, kMaxRecordPlaintext);
}

SecureChannel::SecureChannel() : impl_(std::make_unique<Impl>()) {}

SecureChannel::~SecureChannel() = default;

bool SecureChannel::Handshake(int socket, bool initiator, const char* label) {
    Impl& s = *impl_;
    const std::string_view name = label != nullptr ? label : "";
    s.socket = socket;
    s.session = crypto::CreateNoiseSession();
    s.established = false;
    s.peer_fingerprint.clear();
    s.plaintext.clear();
    s.read_offset = 0;
    s.inbox_begin = s.inbox_end = 0;
    s.handshake_limit = CurrentInboundLimits().handshake;
    s.handshake_deadline.reset();

    bool exchanged = false;
    {
        const HandshakeReceiveTimeout timeout(socket);
        const auto role = initiator ? NoiseRole::Initiator : NoiseRole::Responder;
        if (auto started = s.session->Initialize(role, LocalStaticKey()); !started) {
            ChannelLog()->error("[SECURE] {}: Noise init failed: {}", name, started.error().ToString());
            return false;
        }
        exchanged = initiator ? s.WriteHandshakeStep(name) && s.ReadHandshakeStep(name) && s.WriteHandshakeStep(name)
                              : s.ReadHandshakeStep(name) && s.WriteHandshakeStep(name) && s.ReadHandshakeStep(name);
    }
    if (!exchanged || s.session->State() != NoiseState::Established) {
        ChannelLog()->error("[SECURE] {}: handshake did not establish - dropping connection.", name);
        return false;
    }
    s.peer_fingerprint = ToHex(s.session->PeerStaticKey(), kFingerprintBytes);
    s.established = true;
    ChannelLog()->info("[SECURE] {}: encrypted session established (Noise XX, AES-256-GCM, peer {}\u2026)", name,
                       s.peer_fingerprint);
    return true;
}

bool SecureChannel::SendAll(const void* data, std::size_t length) { return impl_->SendAll(data, length, std::nullopt); }

bool SecureChannel::SendAll(const void* data, std::size_t length, SocketDeadline deadline) {
    return impl_->SendAll(data, length, deadline);
}

bool SecureChannel::Impl::SendAll(const void* data, std::size_t length, std::optional<SocketDeadline> deadline) {
    if (length == 0) return true;
    if (!established) return false;
    vorlyn::MutexLock lock(send_mutex);
    std::span<const std::uint8_t> remaining(static_cast<const std::uint8_t*>(data), length);
    std::array<std::span<const std::uint8_t>, 2 * kRecordsPerSend> parts;
    while (!remaining.empty()) {
        std::size_t count = 0;
        for (; count < kRecordsPerSend && !remaining.empty(); ++count) {
            const std::size_t chunk = std::min(remaining.size(), kMaxRecordPlaintext);
            if (auto sealed = session->Encrypt(remaining.first(chunk), records_out[count]); !sealed) {
                ChannelLog()->error("[SECURE] Encrypt failed: {}", sealed.error().ToString());
                return false;
            }
            lengths_out[count] = EncodeLength(records_out[count].size());
            parts[2 * count] = lengths_out[count];
            parts[2 * count + 1] = records_out[count];
            remaining = remaining.subspan(chunk);
        }
        const std::span<const std::span<const std::uint8_t>> gathered(parts.data(), 2 * count);
        const bool sent = deadline ? PlainSendAllBefore(socket, gathered, *deadline) : PlainSendAll(socket, gathered);
        if (!sent) return false;
    }
    return true;
}

bool SecureChannel::RecvAll(void* data, std::size_t length) { return impl_->RecvAll(data, length, std::nullopt); }

bool SecureChannel::RecvAll(void* data, std::size_t length, SocketDeadline deadline) {
    return impl_->RecvAll(data, length, deadline);
}

// A record whose plaintext fits in what the caller still wants is opened straight into the caller's
// buffer; only a record that would overrun it is opened aside and handed out in pieces.
bool SecureChannel::Impl::RecvAll(void* data, std::size_t length, std::optional<SocketDeadline> deadline) {
    if (!established) return false;
    auto* out = static_cast<std::uint8_t*>(data);
    while (length > 0) {
        std::size_t count = plaintext.size() - read_offset;
        if (count > 0) {
            count = std::min(count, length);
            std::memcpy(out, plaintext.data() + read_offset, count);
            read_offset += count;
        } else if (!PumpOneRecord(deadline, std::span(out, length), count)) {
            return false;
        }
        out += count;
        length -= count;
    }
    return true;
}

std::size_t SecureChannel::BufferedPlaintext() const { return impl_->BufferedPlaintext(); }

bool SecureChannel::IsEstablished() const { return impl_->established; }

std::string SecureChannel::PeerFingerprint() const { return impl_->peer_fingerprint; }

std::string SecureChannel::PeerRecoveryKey() const {
    if (!impl_->established) return {};
    return ToHex(impl_->session->PeerStaticKey(), crypto::kPublicKeySize);
}

std::int64_t SecureChannel::LastReceiveMs() const { return impl_->last_receive_ms.load(std::memory_order_relaxed); }

void UseDeviceStaticKey(std::span<const std::uint8_t> deviceKey) {
    KeyPair derived = KeyPair::FromSecret(deviceKey);
    if (derived.IsEmpty()) return;  // logged; the random key stays
    vorlyn::MutexLock lock(StaticKeyMutex());
    StaticKeySlot() = derived;
}

void RegisterSecureChannel(int socket, SecureChannel* channel) {
    if (socket == -1 || channel == nullptr) return;
    vorlyn::MutexLock lock(RegistryMutex());
    Registry()[socket] = channel;
}

void UnregisterSecureChannel(int socket) {
    if (socket == -1) return;
    vorlyn::MutexLock lock(RegistryMutex());
    Registry().erase(socket);
}

void UnregisterSecureChannel(int socket, const SecureChannel* channel) {
    vorlyn::MutexLock lock(RegistryMutex());
    const auto entry = Registry().find(socket);
    if (entry != Registry().end() && entry->second == channel) Registry().erase(entry);
}

SecureChannel* SecureChannelFor(int socket) {
    if (socket == -1) return nullptr;
    vorlyn::MutexLock lock(RegistryMutex());
    const auto entry = Registry().find(socket);
    return entry == Registry().end() ? nullptr : entry->second;
}

namespace {

bool RefuseClearSend(int socket) {
    ChannelLog()->error("[SECURE] ChannelSendAll: no secure channel for socket {} - refusing to send in the clear.",
                        socket);
    return false;
}

}  // namespace

bool ChannelSendAll(int socket, const void* data, std::size_t length) {
    if (SecureChannel* channel = SecureChannelFor(socket)) return channel->SendAll(data, length);
    return RefuseClearSend(socket);
}

bool ChannelSendAll(int socket, const void* data, std::size_t length, SocketDeadline deadline) {
    if (SecureChannel* channel = SecureChannelFor(socket)) return channel->SendAll(data, length, deadline);
    return RefuseClearSend(socket);
}

namespace {

bool RefuseClearRead(int socket) {
    ChannelLog()->error("[SECURE] ChannelRecvAll: no secure channel for socket {} - refusing to read in the clear.",
                        socket);
    return false;
}

}  // namespace

bool ChannelRecvAll(int socket, void* data, std::size_t length) {
    if (SecureChannel* channel = SecureChannelFor(socket)) return channel->RecvAll(data, length);
    return RefuseClearRead(socket);
}

bool ChannelRecvAll(int socket, void* data, std::size_t length, SocketDeadline deadline) {
    if (SecureChannel* channel = SecureChannelFor(socket)) return channel->RecvAll(data, length, deadline);
    return RefuseClearRead(socket);
}

bool ChannelDiscard(int socket, std::uint64_t length) {
    std::array<std::uint8_t, 16 * 1024> sink;
    while (length > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, sink.size()));
        if (!ChannelRecvAll(socket, sink.data(), piece)) return false;
        length -= piece;
    }
    return true;
}

}  // namespace vorlyn
