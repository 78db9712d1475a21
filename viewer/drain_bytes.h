#pragma once

#include <cstdint>

namespace vorlyn {

// Reads and drops `count` bytes of the socket's stream in pieces of at most 4096 bytes; true when
// every piece was read (or the count is 0), false at the first failed read.
bool DrainBytes(int socket, std::uint32_t count);

}  // namespace vorlyn
