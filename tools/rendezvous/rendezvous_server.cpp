#include "tools/rendezvous/rendezvous_server.h"

namespace vorlyn::rendezvous {

bool RendezvousServer::Start() {
    if (signaling_.Start() && probe_.Start(options_.bindAddress, options_.probePort) && relay_.Start()) return true;
    Stop();
    return false;
}

void RendezvousServer::Stop() {
    relay_.Stop();
    probe_.Stop();
    signaling_.Stop();
}

}  // namespace vorlyn::rendezvous
