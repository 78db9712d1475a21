#pragma once

#include <string>

#include "directory/connection_history.h"

namespace vorlyn {

// Where every outgoing route ends. Decides whether a freshly connected socket to a host may become
// the viewer's session: managed access must allow it, the route must belong to the dial in progress
// (and that dial must not have its session yet), and the route must verify (secure channel, the
// host's "AUTH" request and, for a dialled ID, the host check). Only then does the route, with the
// dial intent the user interface left behind, go to the installed viewer route sink
// (route_handoff.h), which starts the session. No password is ever sent on a route that fails
// verification; without an installed sink the route is closed before anything is sent.
//
// fd: connected socket, owned from the call on (closed on every false return, the session's on
// true). label: the address or relay label shown for the session. outcome: how the route was
// found (kViaServer means the relay, which always verifies with 15000 ms). expectedId: the device ID
// the caller expects there (dialled digits or the rendezvous peer), empty for an address dial.
// Returns true when the sink started the session.
bool StartDirectTcpViewerSession(int fd, const std::string& label, ConnectionHistory::Outcome outcome,
                                 const std::string& expectedId, int timeoutMs);

}  // namespace vorlyn
