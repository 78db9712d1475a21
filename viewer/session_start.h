#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "net/connect/route_handoff.h"
#include "viewer/viewer_session.h"

namespace vorlyn {

// Sessions dialled for a direct call or for remote access from inside a call, from their making on (before the
// host accepts them); each leaves when its receive loop ends.
extern std::mutex g_pendingCallsMutex;
extern std::vector<std::weak_ptr<ViewerSession>> g_pendingCalls;

// The listed sessions that still exist; expired entries are dropped on the way.
std::vector<std::shared_ptr<ViewerSession>> PendingCallSessions();
// Drops the session's entry and every expired one.
void ForgetPendingCall(const ViewerSession* session);

// The viewer's route sink: creates the session of a verified route with the dial intent the route
// took, notes a call's session in g_pendingCalls and starts the receive loop on a detached
// thread, which owns the socket from then on. False, the socket left with the caller, when no thread
// can be had.
bool StartViewerSession(VerifiedViewerRoute route);

// Installs StartViewerSession as the connect road's viewer route sink and the restart credentials as
// its source of one-time passwords; the application calls it once at start-up.
void InstallViewerRouteSink();

}  // namespace vorlyn
