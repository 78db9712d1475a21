// The Calls pane's and the meeting room's hand-offs. Nothing starts or resumes a conversation from here yet: the
// requests are logged and dropped, and the room has no delegate, so its actions do nothing.

#include <string>

#include "app/dashboard_controllers.h"
#include "app/rootview/vorlyn_root_view.h"
#include "foundation/logger.h"

namespace vorlyn::app {

void DashboardControllers::InstallCallsPane() {
    callspane::VyCallsView& calls = root_.CallsView();
    calls.startCall = [](const std::string& id, bool video) {
        common::Logger::GetCoreLogger()->info("[CALL] A {} call to {} was asked for; calls cannot be started yet.",
                                              video ? "video" : "voice", id);
    };
    calls.resumeCall = [] {
        common::Logger::GetCoreLogger()->info("[CALL] A return to the conversation was asked for; there is none.");
    };
}

}  // namespace vorlyn::app
