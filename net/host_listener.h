#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/mac_socket.h"

namespace vorlyn {

// Runs the host side of one accepted connection on the calling thread and returns when it is over:
// the connected descriptor, the route tag, whether the route is the relay, and the peer's device ID
// (empty for a direct connection). It may shut the socket down but never closes it.
//
// The host-session library depends on this one, so the listener cannot name RunHostViewerConnection
// itself: the application passes it in here.
using HostConnectionRunner =
    std::function<void(int fd, const char* route, bool viaRelay, const std::string& peerId)>;

// Route tag of a connection accepted by the listener.
inline constexpr const char* kDirectLanHostRoute = "DirectLanHost";

// Where the listener listens; the defaults are the production ones, tests pick loopback ports.
struct HostListenerOptions {
    std::string bindAddress = "0.0.0.0";
    std::uint16_t port = kStreamPort;
};

// Creates, binds and starts the listening socket and announces it (log and activity log).
// -1 when that fails (logged).
int OpenHostStreamingSocket(const HostListenerOptions& options);

// Accepts viewer connections on `listenFd` until g_appRunning is found clear (checked at least every
// 200 ms and after each hand-over), then closes it. Each connection runs `runner` with the route
// "DirectLanHost", no relay and no peer ID on a detached thread of its own, which closes the
// descriptor when the runner returns. `runner` must not be empty. A connection is closed at once,
// with a warning, when its peer address already holds CurrentInboundLimits().connectionsPerAddress
// connections or authorised sessions hold every host connection slot; otherwise it may make the
// oldest connection not yet authorised give way (host_connection_slot.h).
void ServeHostStreamingConnections(int listenFd, HostConnectionRunner runner);

// Thread body: open, then serve. Returns at once when the socket cannot be opened; rendezvous and
// relay routes keep working without it.
void RunHostStreamingListener(HostConnectionRunner runner, const HostListenerOptions& options = {});

}  // namespace vorlyn
