#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace vorlyn {

// The rendezvous (signaling) server, TCP port 9878; the relay is reached at the same address.
// Deployments put their server's IPv4 text here; the default is a documentation address that
// routes nowhere.
inline constexpr const char* kVpsHost = "203.0.113.10";

// The registered signaling connection (-1 when there is none), published only once the server
// acknowledged the registration. Whoever writes a line on it holds g_signalingMutex for the whole
// line; termination shuts it down under the same mutex.
extern int g_signalingSock;
extern std::mutex g_signalingMutex;
// Registered with the signaling server.
extern std::atomic<bool> g_vpsConnected;

// The IDs with an outstanding "connect_request" and no route yet. Lock order: g_signalingMutex
// before g_pendingRendezvousMutex.
extern std::set<std::string> g_pendingRendezvousTargets;
extern std::mutex g_pendingRendezvousMutex;

// Asks the signaling server to introduce this viewer to the host with the nine-digit `targetId`:
// waits up to 3 s for a registered connection, then writes one "connect_request" line on it. Without
// a connection (or when the write fails) the dial is reported as failed. Blocking; run it on a dial
// thread.
void RequestRendezvousConnect(const std::string& targetId);

}  // namespace vorlyn
