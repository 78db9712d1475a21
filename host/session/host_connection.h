#pragma once

#include <string>

namespace vorlyn {

// The host side of one viewer connection, run on the calling thread until the connection is over:
// the secure handshake as responder, the channel's registration, session authorisation, and the
// accepted session held open (with the inactivity watchdog) until either side ends it. Shuts the
// socket down but never closes it: the caller closes it afterwards.
// route: "DirectLanHost" from the listener, "VpsRelayHost" for a relay leg in the host role.
void RunHostViewerConnection(int fd, const char* route, bool viaRelay, const std::string& peerId);

}  // namespace vorlyn
