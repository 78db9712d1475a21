#include "viewer/session_start.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/logger.h"
#include "platform/crypto/secure_memory.h"
#include "viewer/receive_loop.h"
#include "viewer/restart_credentials.h"

namespace vorlyn {

std::mutex g_callRemoteMutex;
std::vector<std::weak_ptr<ViewerSession>> g_callRemoteConnections;

bool StartViewerSession(VerifiedViewerRoute route) {
    auto session = std::make_shared<ViewerSession>();
    session->id = route.sessionId;
    session->label = route.label;
    session->AdoptSocket(route.socket);
    session->outcome = route.outcome;
    session->dialTarget = std::move(route.target);
    // Copied, then wiped in place: a moved-from string may keep the characters in its own buffer.
    session->password = route.dialPassword;
    platform::SecureWipe(route.dialPassword.data(), route.dialPassword.size());
    session->passwordTyped = route.passwordTyped;
    session->isCall = route.directCall;
    session->isVideoCall = route.videoCall;
    session->isCallRemote = route.meetingRoomRemote;
    session->linkedSessionId = route.linkedCall;
    session->joinsConversation = route.conversation;

    if (session->isCall || session->isCallRemote) {
        std::lock_guard lock(g_callRemoteMutex);
        g_callRemoteConnections.push_back(session);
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

void InstallViewerRouteSink() {
    SetViewerRouteSink(StartViewerSession);
    InstallRestartCredentials();
}

}  // namespace vorlyn
