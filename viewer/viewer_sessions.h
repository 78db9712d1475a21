#pragma once

#include <memory>
#include <vector>

#include "viewer/viewer_session.h"

namespace vorlyn {

// The registry of open viewer sessions. Only a session's receive loop adds and removes it;
// everybody else works on snapshots.
void AddViewerSession(const std::shared_ptr<ViewerSession>& session);
void RemoveViewerSession(const ViewerSession* session);
std::vector<std::shared_ptr<ViewerSession>> ViewerSessionsSnapshot();

}  // namespace vorlyn
