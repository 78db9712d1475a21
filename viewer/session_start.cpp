/*
 * Turns a verified route into a running viewer session. The route's fields are copied or moved
 * into a new session, which then goes to a detached receive thread that shares its ownership.
 * Sessions for calls are also listed as weak pointers under one mutex, so they can be found early
 * without being kept alive by the list.
 */
#include "viewer/session_start.h"

#include <string>
#include <vector>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/logger.h"
#include "platform/crypto/secure_memory.h"
#include "viewer/receive_loop.h"
#include "viewer/restart_credentials.h"

namespace vorlyn {

std::mutex g_pendingCallsMutex;
std::vector<std::weak_ptr<ViewerSession>> g_pendingCalls;

std::vector<std::shared_ptr<ViewerSession>> PendingCallSessions() {
    std::vector<std::shared_ptr<ViewerSession>> sessions;
    std::lock_guard lock(g_pendingCallsMutex);
    // Pruning and collecting happen in one pass under the lock. The result holds strong pointers,
    // so the sessions stay valid for the caller after the lock is released.
    std::erase_if(g_pendingCalls, [&sessions](const std::weak_ptr<ViewerSession>& weak) {
        std::shared_ptr<ViewerSession> session = weak.lock();
        if (!session) return true;
        sessions.push_back(std::move(session));
        return false;
    });
    return sessions;
}

void ForgetPendingCall(const ViewerSession* session) {
    std::lock_guard lock(g_pendingCallsMutex);
    std::erase_if(g_pendingCalls, [session](const std::weak_ptr<ViewerSession>& weak) {
        const std::shared_ptr<ViewerSession> listed = weak.lock();
        // The pointer is only compared, not dereferenced.
        return !listed || listed.get() == session;
    });
}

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

    // Listed before the thread starts, so a receive loop that ends at once still finds its entry
    // to remove. If no thread starts, the weak entry expires and a later pass drops it.
    if (session->isCall || session->isCallRemote) {
        std::lock_guard lock(g_pendingCallsMutex);
        g_pendingCalls.push_back(session);
    }

    // Kept as a copy because route.label is moved into the thread's arguments, yet the warning
    // below still needs the text.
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
