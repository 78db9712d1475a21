#pragma once

#include <functional>
#include <string>
#include <thread>

namespace vorlyn::hostbroadcast {
class HostBroadcastEngine;
}

namespace vorlyn {

// The host side of one viewer connection, run on the calling thread until the connection is over: admission
// (managed access, the secure handshake as responder, the authorisation), the set-up of the session with the
// process's broadcast engine, the send loop, and the teardown. Shuts the socket down but never closes it: the
// caller closes it afterwards. After an admitted viewer's session the memory it freed is given back to the system.
// route: "DirectLanHost" from the listener, "VpsRelayHost" for a relay leg in the host role; it starts every log
// line of the connection. peerId: the viewer's device ID when the route knows it (relay), else empty.
void RunHostViewerConnection(int fd, const char* route, bool viaRelay, const std::string& peerId);

// Starts one of a connection's own threads; may throw std::system_error as std::thread does.
using ConnectionThreadLauncher = std::function<std::thread(std::function<void()>)>;

// RunHostViewerConnection with the engine that the session registers with, and the launcher of the connection's
// threads (an empty one starts plain threads).
void ServeHostViewerConnection(int fd, const char* route, bool viaRelay, const std::string& peerId,
                               hostbroadcast::HostBroadcastEngine& engine, const ConnectionThreadLauncher& launch);

}  // namespace vorlyn
