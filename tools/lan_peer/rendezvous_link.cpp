/*
 * Brings up the rendezvous link and tracks its registration in one atomic flag. The server address
 * and status callback are set before the client thread starts, so the thread finds both in place.
 */
#include "tools/lan_peer/rendezvous_link.h"

#include <atomic>
#include <thread>

#include "app/engine/engine_start.h"
#include "net/connect/peer_connection_manager.h"
#include "net/connect/rendezvous_request.h"
#include "net/connect/signaling_client.h"
#include "net/connect/signaling_hooks.h"
#include "tools/lan_peer/peer_process.h"

namespace vorlyn::lanpeer {

namespace {

std::atomic<bool> g_registered{false};

}  // namespace

void StartRendezvousLink(const std::string& address) {
    RendezvousEndpoints endpoints;
    endpoints.host = address;
    SetRendezvousServer(endpoints);

    SetVpsStatusCallback([](bool online) {
        // Reports changes only: the flag starts false, so an offline status before the first
        // registration stays silent, as does a repeated online one.
        if (g_registered.exchange(online) == online) return;
        Report(online ? "registered" : "unregistered");
    });

    engine::StartPeerConnectionManager();
    if (g_peerConnMgr->UdpSocket() < 0) Report("warning no UDP socket for the peer connection manager");
    // Runs until the run flag clears; the process ends without waiting for it (see Exit).
    std::thread([] { RunSignalingClient(); }).detach();
}

bool RendezvousRegistered() { return g_registered.load(); }

}  // namespace vorlyn::lanpeer
