#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vorlyn::machine {

// The control socket's only unit, both ways: a 4-byte big-endian payload length of 1 to kMaxFramePayload,
// then the payload, a JSON text of well-formed UTF-8.
inline constexpr std::size_t kMaxFramePayload = 32768;

// Reads one frame from `fd` into `payload` (sized to exactly the announced length). The length is checked
// before any payload byte is read or any buffer is sized. False on end of stream, a read error (EINTR is
// retried; a socket time-out is an error), a length outside 1..kMaxFramePayload or malformed UTF-8; on
// false `payload` is wiped and empty. What `payload` held before is wiped first.
bool ReadFrame(int fd, std::string& payload);

// ReadFrame that also gives up once `deadline` has passed, however the bytes trickle in: no read waits past
// it. Bytes that have arrived by then are still read.
bool ReadFrame(int fd, std::string& payload, std::chrono::steady_clock::time_point deadline);

// Sends one frame on the socket `fd` without raising SIGPIPE. False at once, sending nothing, for an empty
// payload or one above kMaxFramePayload; false when a send fails (EINTR is retried) or sends nothing.
bool WriteFrame(int fd, std::string_view payload);

}  // namespace vorlyn::machine
