#pragma once

// The encrypted channel that wraps every session socket. After the handshake each byte travels in
// AES-256-GCM records of at most 32768 plaintext bytes, framed by a u32 little-endian length.
// Session code reaches a socket's channel through the registry and ChannelSendAll/ChannelRecvAll.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "net/socket_io.h"

namespace vorlyn {

class SecureChannel {
public:
    SecureChannel();
    ~SecureChannel();
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    // Runs the handshake on a connected, blocking socket, which stays the caller's: the channel
    // never closes or shuts it down. Reads wait at most 15 s (less if the socket's own receive
    // timeout is shorter), and the socket's receive timeout is restored afterwards. Once the peer's
    // first byte has arrived, the rest of the exchange must be done within
    // CurrentInboundLimits().handshake, however the peer paces its bytes. `label` only names the
    // connection in log lines.
    bool Handshake(int socket, bool initiator, const char* label);

    // Sends all bytes as records. Length 0 succeeds at once; otherwise false before the handshake
    // or on any socket failure. Any number of threads may send at once.
    bool SendAll(const void* data, std::size_t length);
    // SendAll that also fails once `deadline` has passed (errno ETIMEDOUT) while the peer does not
    // take the bytes. A record cut short leaves the channel unusable, as any failed send does.
    bool SendAll(const void* data, std::size_t length, SocketDeadline deadline);
    // Fills exactly `length` bytes, reading records as needed; bytes beyond the request stay
    // buffered, and one receive takes in every record that has arrived (up to eight whole frames). False before the handshake, on end of stream, a socket error, an implausible record
    // length or a record that fails authentication. One receiving thread at a time.
    bool RecvAll(void* data, std::size_t length);
    // RecvAll that also fails once `deadline` has passed (errno ETIMEDOUT), for exchanges that must
    // end in time however the peer paces its bytes. Buffered plaintext is handed out regardless.
    bool RecvAll(void* data, std::size_t length, SocketDeadline deadline);

    // Plaintext received but not handed out yet, at most one record's: the rest of the opened
    // record, else the next record if it has been read ahead whole (a malformed one counts as one
    // byte). A caller that polls the socket for the next message must check this first, since the
    // socket does not show bytes already read ahead. Receiving thread only.
    std::size_t BufferedPlaintext() const;

    bool IsEstablished() const;
    // The first 8 bytes of the peer's static public key in lower-case hex; identifies the peer's
    // device once it uses its device static key, else its process. Empty before the handshake.
    std::string PeerFingerprint() const;
    // The peer's whole 64-byte static public key in lower-case hex; empty before the handshake.
    std::string PeerRecoveryKey() const;
    // Steady-clock milliseconds when the latest record arrived intact; 0 before the first one.
    std::int64_t LastReceiveMs() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// From now on every channel of this process shows the static key that belongs to the device key, so
// viewers can tell this installation from another answering for its ID; without it each process has
// a random key of its own.
void UseDeviceStaticKey(std::span<const std::uint8_t> deviceKey);

// The registry maps a socket to its channel (not owned). Register after the handshake; unregister
// before the channel is destroyed and before the socket is closed, since descriptors are reused.
// Descriptor -1 and null channels are ignored; registering again replaces the earlier entry.
void RegisterSecureChannel(int socket, SecureChannel* channel);
void UnregisterSecureChannel(int socket);
// Removes the entry only while it still names `channel`: a descriptor that was closed and reused
// meanwhile keeps its new connection's channel.
void UnregisterSecureChannel(int socket, const SecureChannel* channel);
SecureChannel* SecureChannelFor(int socket);

// SendAll/RecvAll of the socket's registered channel. A socket without a channel is refused with
// an error line: session bytes never go out in the clear (PlainSendAll is for bytes that are plain
// by design).
bool ChannelSendAll(int socket, const void* data, std::size_t length);
bool ChannelSendAll(int socket, const void* data, std::size_t length, SocketDeadline deadline);
bool ChannelRecvAll(int socket, void* data, std::size_t length);
bool ChannelRecvAll(int socket, void* data, std::size_t length, SocketDeadline deadline);
// Reads and drops exactly `length` bytes through the socket's channel, in bounded pieces.
bool ChannelDiscard(int socket, std::uint64_t length);

}  // namespace vorlyn
