#pragma once

#include <memory>

#include "viewer/viewer_session.h"

namespace vorlyn {

// Announces the stream profile (1224), this machine's microphone and camera (1238) and, for a
// session that does not join a conversation, a changed camera request (1239), in that order and
// under the session's callMutex. Nothing while a camera call runs or before the host accepted.
void SendCallState(const std::shared_ptr<ViewerSession>& session);

// SendCallState for every listed session with an open socket, each on a detached thread of its own.
void BroadcastCallStateToSessions();

}  // namespace vorlyn
