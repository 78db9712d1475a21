#pragma once

// How a host connection's network path is classified from the viewer's address.

#include <string>

#include "host/session/registry/host_connections.h"

namespace vorlyn {

// The peer's IPv4 address in dotted form; empty when the socket has none (another family, or no peer).
std::string PeerAddress(int fd);

// LAN for a local IPv4 address (foundation/address_scope.h: private, shared, link-local or loopback); WAN for
// anything else, also for a text that is no IPv4 address.
ViewerPath ClassifyPeerPath(const std::string& address);
// "LAN/loopback" or "WAN", as the connection logs it.
const char* PeerPathName(ViewerPath path);

// A viewer on this very machine: the loopback range or one of this machine's own LAN addresses.
bool IsLoopbackPeer(const std::string& address);

}  // namespace vorlyn
