#include "viewer/session_start.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/logger.h"
#include "viewer/receive_loop.h"

namespace vorlyn {

std::mutex g_pendingCallsMutex;
std::vector<std::weak_ptr<ViewerSession>> g_pendingCalls;

bool StartViewerSession(VerifiedViewerRoute route) {
    auto session = std::make_shared<ViewerSession>();
    session->id = route.sessionId;
    session->label = route.label;
    session->socket = route.socket;
    session->outcome = route.outcome;
    static_cast<DialFlags&>(*session) = std::move(static_cast<DialFlags&>(route));

    if (session->directCall || session->meetingRoomRemote) {
        std::lock_guard lock(g_pendingCallsMutex);
        g_pendingCalls.push_back(session);
    }

    const std::string label = route.label;
    try {
        std::thread(RunMacViewerReceiveLoop, session, std::move(route.label), std::move(route.handshake)).detach();
    } catch (const std::system_error& error) {
        common::Logger::GetCoreLogger()->warn("[VIEWER] No thread for the session to {} ({}); closing the route.",
                                              label, error.what());
        return false;
    }
    return true;
}

void InstallViewerRouteSink() { SetViewerRouteSink(StartViewerSession); }

}  // namespace vorlyn
