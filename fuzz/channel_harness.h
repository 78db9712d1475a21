#pragma once

// Secure channels for fuzz targets and their seed writers: a channel (the responder, the host's side)
// established over a socket pair with a dialler that has its own session with fixed keys and then sends
// what the fuzzer made of its input. What the channel sends back stays unread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "net/noise_session.h"
#include "net/secure_channel.h"

namespace vorlyn::fuzz {

// Sends `length` bytes as four little-endian length bytes and then the bytes, the channel's framing.
void AppendFrame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> frame);

// Makes the bytes the dialler sends after the handshake, sealing records with its side of the session; runs
// before the reader starts.
using PeerBytes = std::function<std::vector<std::uint8_t>(crypto::NoiseSession& dialler)>;
// Reads from the established channel, registered for `socket` while it runs.
using ChannelReader = std::function<void(int socket, SecureChannel& channel)>;

// Runs one established channel; false when the handshake failed (then `read` did not run).
bool WithEstablishedChannel(const PeerBytes& peerBytes, const ChannelReader& read);

// A handshake's messages, without framing, from two sessions with fixed key pairs: the first and third
// the dialler writes, the second the responder writes; `dialler` and `responder` stay established.
struct RecordedHandshake {
    std::vector<std::uint8_t> first, second, third;
};
bool RecordHandshake(crypto::NoiseSession& dialler, crypto::NoiseSession& responder, RecordedHandshake& messages);

// Silences the core logger (no log folder is made) and ignores SIGPIPE; for LLVMFuzzerInitialize and
// seed writers.
void QuietProcess();

}  // namespace vorlyn::fuzz
