#pragma once

#include <chrono>

#include "service/service_state.h"

namespace vorlyn::service {

// Serves one control-socket connection: one request frame from a trusted or root peer, one reply frame.
// Owns `fd` and closes it, and takes one off `state.inFlight`, on every way out. `acceptedAt` is the
// moment the connection was accepted (machine::ConnectionMoment): a peer started after it is not trusted.
void ServeConnection(int fd, ServiceState& state, std::chrono::nanoseconds acceptedAt);

}  // namespace vorlyn::service
