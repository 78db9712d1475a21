#pragma once

// The process-wide state around the viewer sessions: the registry of accepted sessions and the
// active session. Both mutexes are leaf locks held only to copy or store; everybody works on
// snapshots, so a listed session may end while it is used (its sends then refuse).
//
// The dial state lives with the connect path (net/connect/dial_intent.h); the connect-phase and
// status hooks in net/connect/ui_hooks.h (PostConnectPhase, PostStatus) and the sessions-changed
// hook in net/connect/signaling_hooks.h (PostSessionsChanged) all reach the user interface through
// the main queue.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/connect/dial_intent.h"
#include "net/connect/signaling_hooks.h"
#include "net/connect/ui_hooks.h"
#include "viewer/viewer_session.h"

namespace vorlyn {

// Only the receive loop adds a session (on acceptance); its teardown and recovery remove it. Adding a
// listed session again keeps one entry.
void AddViewerSession(const std::shared_ptr<ViewerSession>& session);
void RemoveViewerSession(const ViewerSession* session);
// The accepted sessions in the order of acceptance.
std::vector<std::shared_ptr<ViewerSession>> ViewerSessionsSnapshot();
// Empty for an unknown id.
std::shared_ptr<ViewerSession> ViewerSessionById(std::uint64_t id);

// The most recently accepted session; the receive loop sets it on acceptance. Empty when there is none
// or it has ended.
void SetActiveViewerSession(const std::shared_ptr<ViewerSession>& session);
std::shared_ptr<ViewerSession> ActiveViewerSession();

// The peer's announced identity in UTF-8, else the session's label.
std::string ViewerSessionLabel(const ViewerSession& session);

}  // namespace vorlyn
