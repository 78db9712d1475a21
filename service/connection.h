#pragma once

#include <chrono>

#include "service/dispatch.h"
#include "service/service_state.h"

namespace vorlyn::service {

// From its accept, a connection has this long to pass its checks and deliver its request.
inline constexpr std::chrono::seconds kRequestDeadline{10};

// Serves one control-socket connection admitted for `caller` (state.connections.Admit of its uid; its uid,
// pid and connectedAt as the accept found them): the trust check of a caller other than root, then a serving
// slot, then one request frame read by kRequestDeadline after connectedAt, then one reply frame. Owns `fd`;
// on every way out closes it and leaves state.connections. A peer started after connectedAt is not trusted.
void ServeConnection(int fd, Caller caller, ServiceState& state);

}  // namespace vorlyn::service
