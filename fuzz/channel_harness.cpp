#include "fuzz/channel_harness.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <algorithm>
#include <thread>

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "foundation/logger.h"
#include "net/socket_io.h"

namespace vorlyn::fuzz {

namespace {

using crypto::KeyPair;
using crypto::NoiseRole;
using crypto::NoiseSession;

const KeyPair& DiallerStatic() {
    static const auto& key = *new KeyPair(KeyPair::Generate());
    return key;
}

const KeyPair& DiallerEphemeral() {
    static const auto& key = *new KeyPair(KeyPair::Generate());
    return key;
}

bool SendFrame(int socket, std::span<const std::uint8_t> message) {
    std::vector<std::uint8_t> frame;
    AppendFrame(frame, message);
    return PlainSendAll(socket, frame.data(), frame.size());
}

bool ReceiveFrame(int socket, std::vector<std::uint8_t>& message) {
    std::array<std::uint8_t, 4> length{};
    if (!PlainRecvAll(socket, length.data(), length.size())) return false;
    const std::uint32_t size = ByteReader(length).U32();
    if (size > 1024) return false;
    message.resize(size);
    return PlainRecvAll(socket, message.data(), message.size());
}

// Bytes up to this size are written before the channel reads them (a socket pair's buffer holds them);
// more go out from a thread of their own while the channel reads.
constexpr std::size_t kBufferedBytes = 64 * 1024;

}  // namespace

void AppendFrame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> frame) {
    std::array<std::uint8_t, 4> length{};
    SpanWriter(length).U32(static_cast<std::uint32_t>(frame.size()));
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), frame.begin(), frame.end());
}

// The dialler's handshake messages need no answer before they are sent (the third carries only its static
// key), so the whole handshake runs on this thread: both dialler messages go out first, the channel
// handshakes, and the dialler reads the channel's message afterwards to derive its keys.
bool WithEstablishedChannel(const PeerBytes& peerBytes, const ChannelReader& read) {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) return false;
    const int channelEnd = sockets[0];
    const int diallerEnd = sockets[1];
    NoiseSession dialler;
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> second;
    std::vector<std::uint8_t> third;
    std::vector<std::uint8_t> payload;
    bool established = dialler.Initialize(NoiseRole::Initiator, DiallerStatic(), DiallerEphemeral()) &&
                       dialler.WriteHandshakeMessage({}, first) && SendFrame(diallerEnd, first) &&
                       SendFrame(diallerEnd, DiallerStatic().public_key);
    SecureChannel channel;
    established = established && channel.Handshake(channelEnd, false, "fuzz") && ReceiveFrame(diallerEnd, second) &&
                  dialler.ReadHandshakeMessage(second, payload) && dialler.WriteHandshakeMessage({}, third) &&
                  std::ranges::equal(third, DiallerStatic().public_key);
    if (established) {
        const std::vector<std::uint8_t> bytes = peerBytes(dialler);
        const auto send = [&] {
            PlainSendAll(diallerEnd, bytes.data(), bytes.size());
            ::shutdown(diallerEnd, SHUT_WR);
        };
        std::thread sender;
        if (bytes.size() <= kBufferedBytes) {
            send();
        } else {
            sender = std::thread(send);
        }
        RegisterSecureChannel(channelEnd, &channel);
        read(channelEnd, channel);
        UnregisterSecureChannel(channelEnd);
        // Ends a send still under way.
        ::shutdown(channelEnd, SHUT_RDWR);
        if (sender.joinable()) sender.join();
    }
    ::close(channelEnd);
    ::close(diallerEnd);
    return established;
}

bool RecordHandshake(NoiseSession& dialler, NoiseSession& responder, RecordedHandshake& messages) {
    std::vector<std::uint8_t> payload;
    return dialler.Initialize(NoiseRole::Initiator, DiallerStatic(), DiallerEphemeral()) &&
           responder.Initialize(NoiseRole::Responder, KeyPair::Generate()) &&
           dialler.WriteHandshakeMessage({}, messages.first) &&
           responder.ReadHandshakeMessage(messages.first, payload) &&
           responder.WriteHandshakeMessage({}, messages.second) &&
           dialler.ReadHandshakeMessage(messages.second, payload) &&
           dialler.WriteHandshakeMessage({}, messages.third) && responder.ReadHandshakeMessage(messages.third, payload);
}

void QuietProcess() {
    common::Logger::Shutdown();
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace vorlyn::fuzz
