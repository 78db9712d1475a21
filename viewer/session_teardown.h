#pragma once

// The end of an accepted viewer session, on its receive thread, once its message loop, its decode queue and its
// presentation watchdog have stopped: the remaining workers stop, the activity log and the log tell how it ended,
// and the session either leaves the registry (its tab goes) or is handed to recovery.

#include <cstdint>
#include <memory>
#include <string>

#include "viewer/viewer_session.h"

namespace vorlyn {

// The activity-log line of an end the host announced with `reason`.
std::wstring AnnouncedEndLine(std::uint32_t reason);

// Whether a session that ended goes to recovery: the application runs, the session was accepted and showed a
// picture, nobody here closed it, and it carried neither a call, a meeting nor remote access from inside a call.
bool QualifiesForRecovery(const ViewerSession& session, bool applicationRunning);

// Runs the rest of the teardown. True when the session stays registered for recovery (posted to the main queue);
// false when it was removed from the registry.
bool FinishAcceptedSession(const std::shared_ptr<ViewerSession>& session);

}  // namespace vorlyn
