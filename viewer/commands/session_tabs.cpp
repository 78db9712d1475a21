#include "foundation/logger.h"
#include "viewer/commands/session_commands.h"
#include "viewer/viewer_recovery.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::viewer {

std::shared_ptr<ViewerSession> SessionCommands::ActiveTabSession() const {
    const std::uint64_t active = host_.ActiveTabId();
    return active == 0 ? nullptr : ViewerSessionById(active);
}

void SessionCommands::ShowTab(std::uint64_t tabId) {
    host_.ShowTab(tabId);
    if (hooks_.syncMeetingRoomTimer) hooks_.syncMeetingRoomTimer();
    if (tabId == 0 || host_.ActiveTabIsMeeting()) {
        host_.Root().MakeFirstResponder();
        return;
    }
    const auto canvas = host_.Canvases().find(tabId);
    if (canvas != host_.Canvases().end() && canvas->second != nullptr) canvas->second->MakeFirstResponder();
}

void SessionCommands::DashboardTab(std::uint64_t tabId, bool close) {
    if (tabId == 0 || tabId == kDashboardTabId) {
        ShowTab(0);
        if (hooks_.selectRemotePane) hooks_.selectRemotePane();
        if (hooks_.focusDialField) hooks_.focusDialField();
        return;
    }
    if (!close) {
        ShowTab(tabId);
        return;
    }
    if (ViewerRecoveryActive(tabId)) {
        EndViewerRecovery(tabId);
        return;
    }
    if (const std::shared_ptr<ViewerSession> session = ViewerSessionById(tabId)) {
        common::Logger::GetCoreLogger()->info("[UI] Closing session {} from its tab.", tabId);
        session->Close();
    }
}

}  // namespace vorlyn::viewer
