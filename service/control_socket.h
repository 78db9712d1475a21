#pragma once

#include <expected>

#include "platform/unique_fd.h"
#include "service/service_state.h"

namespace vorlyn::service {

// Makes the socket folder (root's, 0755, writable by nobody else), replaces a stale socket of root's at
// the socket path, and listens there with mode 0666. Anything else at the path is left alone. The error
// is the exit code 74.
std::expected<platform::UniqueFd, int> ListenOnControlSocket();

// Accepts connections until `stopFd` becomes readable (0) or accept fails for good (74). Failures that
// pass are retried after a back-off of 10 ms doubling to 1 s. Each connection is served on a thread of
// its own; one beyond its uid's share (ConnectionSlots) is closed unread.
int AcceptConnections(int listener, int stopFd, ServiceState& state);

}  // namespace vorlyn::service
