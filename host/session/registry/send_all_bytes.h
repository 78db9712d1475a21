#pragma once

#include <cstddef>

namespace vorlyn {

// Writes one whole record to a host connection through its secure channel. Refuses (false, nothing
// written) for socket -1, no bytes, or a remote-control connection inside a call whose gate is
// revoked. The caller holds the connection's send mutex.
bool SendAllBytes(int socket, const void* bytes, std::size_t length);

}  // namespace vorlyn
