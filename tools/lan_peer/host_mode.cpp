#include "tools/lan_peer/modes.h"

#include <thread>

#include "app/engine/engine_start.h"
#include "foundation/process/app_running.h"
#include "foundation/process/local_device_id.h"
#include "host/session/host_connection.h"
#include "host/session/registry/host_wide_commands.h"
#include "net/discovery_responder.h"
#include "net/host_listener.h"
#include "net/lan_addresses.h"
#include "net/unattended_password_store.h"
#include "tools/lan_peer/peer_process.h"
#include "tools/lan_peer/rendezvous_link.h"

namespace vorlyn::lanpeer {

int RunHost(std::chrono::milliseconds limit, const std::string& rendezvous) {
    if (!engine::LoadDeviceIdentity()) {
        Report("error device identity unavailable");
        return kExitStartFailed;
    }
    if (const auto password = TakePassword()) {
        if (!sessionauth::SetUnattendedPassword(*password)) {
            Report("error unattended password not stored");
            return kExitStartFailed;
        }
    }
    RefreshLocalLanIps();

    // Both sockets are open before "ready", so a dial that follows it finds the host.
    const int listenFd = OpenHostStreamingSocket({});
    const int discoveryFd = OpenDiscoveryResponderSocket({});
    if (listenFd < 0 || discoveryFd < 0) {
        Report("error listener or discovery port unavailable");
        return kExitStartFailed;
    }
    std::thread listener(ServeHostStreamingConnections, listenFd, HostConnectionRunner(RunHostViewerConnection));
    std::thread responder(ServeDiscoveryRequests, discoveryFd);

    Report("id " + g_my_device_id_str);
    Report("display-id " + g_my_display_id_str);
    Report("ready");
    if (!rendezvous.empty()) StartRendezvousLink(rendezvous);
    RunMainLoop(limit, nullptr);

    Report("stopping");
    // As the application does when it quits: the viewers hear why before the connections go.
    AnnounceSessionEnding(kSessionEndHostQuitting, false);
    g_appRunning.store(false);
    listener.join();
    responder.join();
    return kExitOk;
}

}  // namespace vorlyn::lanpeer
