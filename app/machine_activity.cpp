/*
 * Reports two status figures from process-wide state: an acquire load of one atomic flag, and a
 * sum over three sources read one after another, so the total is a momentary figure.
 */
#include "app/machine_activity.h"

#include "calls/registry/call_registry.h"
#include "host/session/registry/host_connections.h"
#include "net/connect/rendezvous_request.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {

bool MachineSignallingReady() { return g_vpsConnected.load(std::memory_order_acquire); }

std::uint64_t MachineActivityCount() {
    std::uint64_t count = ActiveHostConnectionCount();
    for (const auto& session : ViewerSessionsSnapshot()) {
        if (session->running.load()) ++count;
    }
    if (hostcall::CallRegistry::Instance().HostMeetingActive()) ++count;
    return count;
}

}  // namespace vorlyn
