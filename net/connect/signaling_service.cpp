// The signaling client as the application runs it: wired to the process's peer connection manager.
// Kept apart from the client itself so that tests of the client link without the manager.

#include "net/connect/peer_connection_manager.h"
#include "net/connect/signaling_client.h"

namespace vorlyn {

void RunSignalingClient() {
    SignalingClientOptions options;
    // The manager is created before this thread starts and outlives it, so it is read without a lock.
    if (g_peerConnMgr) {
        options.onPeerInfo = [](const PeerIntroduction& introduction) {
            return g_peerConnMgr->OnPeerInfo(introduction.sessionId, introduction.sessionToken, introduction.peerId,
                                      introduction.role, introduction.candidates);
        };
        options.probeSocket = [] { return g_peerConnMgr->UdpSocket(); };
    }
    RunSignalingClient(options);
}

}  // namespace vorlyn
