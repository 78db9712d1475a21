#pragma once

// The relay: when no direct route works, both installations connect to the relay server, name the
// rendezvous session on one plain pairing line, and from then on talk through it exactly as on a
// direct route (the secure channel runs end to end; the relay only copies bytes).

#include <cstdint>
#include <string>

namespace vorlyn {

inline constexpr std::uint16_t kRelayTcpPort = 9880;

// Where the relay listens.
struct RelayEndpoint {
    std::string host;
    std::uint16_t port = kRelayTcpPort;
    int connectTimeoutMs = 3000;
};

// The relay of the configured rendezvous server (its address and relay port), read at each call.
RelayEndpoint DefaultRelayEndpoint();

// Opens this side's relay leg for `sessionId`. Viewer role: the leg is verified and becomes the
// viewer's session through StartDirectTcpViewerSession (blocking). Host role: the leg is served by
// the installed host connection handler (route_handoff.h) on a detached thread, and the call
// returns once that thread runs; without a handler, or when every host connection slot is taken
// (host_connection_slot.h), the leg is closed.
// Failures are logged (and in the viewer role shown on the connect card); a session id that is not
// safe to write on the pairing line is refused before anything is sent.
void AttemptVpsRelay(const RelayEndpoint& relay, const std::string& sessionId, const std::string& peerId,
                     bool viewerRole);
// The same with DefaultRelayEndpoint.
void AttemptVpsRelay(const std::string& sessionId, const std::string& peerId, bool viewerRole);

}  // namespace vorlyn
