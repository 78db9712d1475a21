#pragma once

// Exact-length reads and writes on a connected, blocking stream socket, in the clear. The secure
// channel frames its records with these; elsewhere they serve only bytes that are plain by design
// (the relay's pairing line, written before the handshake).

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlyn {

// Sends every byte. False as soon as one send returns 0 or less (not retried, EINTR included).
// Never raises SIGPIPE.
bool PlainSendAll(int fd, const void* data, std::size_t length);

// Sends `head` then `body` back to back, gathered into as few sends as possible; same rule.
bool PlainSendAll(int fd, std::span<const std::uint8_t> head, std::span<const std::uint8_t> body);

// Fills exactly `length` bytes. A receive interrupted by a signal is repeated; end of stream sets
// errno to 0 and returns false; any other error returns false with errno from recv.
bool PlainRecvAll(int fd, void* data, std::size_t length);

}  // namespace vorlyn
