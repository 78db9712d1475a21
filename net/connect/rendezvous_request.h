#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace vorlyn {

// Where the rendezvous server listens: signaling (TCP), the "udp_probe" port (UDP) and the relay
// (TCP), all at one numeric IPv4 address.
struct RendezvousEndpoints {
    // Empty: no server is set (the shipped default), so nothing registers and no introduction is asked.
    std::string host;
    std::uint16_t signalingPort = 9878;
    std::uint16_t probePort = 9879;
    std::uint16_t relayPort = 9880;
};

// The process-wide server setting. Start-up sets it (see rendezvous_config.h) before the signaling
// client and the relay start; readers get a copy, so a change never tears a reader's view.
void SetRendezvousServer(const RendezvousEndpoints& endpoints);
RendezvousEndpoints RendezvousServer();

// The registered signaling connection (-1 when there is none), published only once the server
// acknowledged the registration. Whoever writes a line on it holds g_signalingMutex for the whole
// line; termination shuts it down under the same mutex.
extern int g_signalingSock;
extern std::mutex g_signalingMutex;
// Registered with the signaling server.
extern std::atomic<bool> g_vpsConnected;

// The IDs with an outstanding "connect_request" and no route yet. Lock order: g_signalingMutex
// before g_pendingRendezvousMutex. Never destroyed: connection threads may still use it at exit.
extern std::set<std::string>& g_pendingRendezvousTargets;
extern std::mutex g_pendingRendezvousMutex;

// Writes the whole line on a blocking socket, repeating a send that a signal interrupted. False
// when a send fails or the peer closed.
bool SendSignalingLine(int fd, const std::string& line);

// Asks the signaling server to introduce this viewer to the host with the nine-digit `targetId`:
// waits up to 3 s for a registered connection, then writes one "connect_request" line on it. Without
// a connection (or when the write fails) the dial is reported as failed; with no server set, at once.
// Blocking; run it on a dial thread.
void RequestRendezvousConnect(const std::string& targetId);

}  // namespace vorlyn
