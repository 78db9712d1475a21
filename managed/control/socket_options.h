#pragma once

#include <chrono>

namespace vorlyn::machine {

// Every send and receive on a control-socket connection, at either end, gives up after this long.
inline constexpr std::chrono::seconds kControlSocketTimeout{30};

// Sets the send and receive time-outs on a control-socket connection. (SIGPIPE never comes from it:
// WriteFrame sends with MSG_NOSIGNAL.) False when the socket refuses them.
bool PrepareControlSocket(int fd);

}  // namespace vorlyn::machine
