#pragma once

// Exact-length reads and writes on a connected, blocking stream socket, in the clear. The secure
// channel frames its records with these; elsewhere they serve only bytes that are plain by design
// (the relay's pairing line, written before the handshake).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlyn {

// Sends every byte. False as soon as one send returns 0 or less (not retried, EINTR included).
// Never raises SIGPIPE.
bool PlainSendAll(int fd, const void* data, std::size_t length);

// Sends `head` then `body` back to back, gathered into as few sends as possible; same rule.
bool PlainSendAll(int fd, std::span<const std::uint8_t> head, std::span<const std::uint8_t> body);

// Sends every byte of `parts`, in order, gathered into as few sends as possible; same rule.
bool PlainSendAll(int fd, std::span<const std::span<const std::uint8_t>> parts);

// Fills exactly `length` bytes. A receive interrupted by a signal is repeated; end of stream sets
// errno to 0 and returns false; any other error returns false with errno from recv.
bool PlainRecvAll(int fd, void* data, std::size_t length);

// An absolute end for a whole exchange of several reads and writes.
using SocketDeadline = std::chrono::steady_clock::time_point;

// Receives what has arrived, at least one byte and at most `capacity` (> 0), waiting for the first
// byte as PlainRecvAll does. Returns the count, or 0 with errno as PlainRecvAll leaves it (0 at the
// end of the stream).
std::size_t PlainRecvSome(int fd, void* data, std::size_t capacity);

// PlainRecvSome whose wait ends at `deadline` and after the socket's receive timeout, with errno
// ETIMEDOUT or EAGAIN as PlainRecvAllBefore sets it.
std::size_t PlainRecvSomeBefore(int fd, void* data, std::size_t capacity, SocketDeadline deadline);

// PlainRecvAll that gives up when `deadline` passes, however slowly the bytes trickle in: bytes
// already there are taken at once, and each wait for more ends at the deadline, and after the
// socket's own receive timeout as a plain receive's would. The deadline ending it sets errno to
// ETIMEDOUT, the receive timeout to EAGAIN.
bool PlainRecvAllBefore(int fd, void* data, std::size_t length, SocketDeadline deadline);

// PlainSendAll of `head` and `body` by the same rule, for a peer that takes the bytes slowly or not
// at all (the socket's send timeout bounds each wait the way it bounds a plain send).
bool PlainSendAllBefore(int fd, std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                        SocketDeadline deadline);
bool PlainSendAllBefore(int fd, std::span<const std::span<const std::uint8_t>> parts, SocketDeadline deadline);

}  // namespace vorlyn
