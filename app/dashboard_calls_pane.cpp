// The Calls pane's and the meeting room's hand-offs. The room's actions go to the meeting control; the Calls pane
// starts and resumes no conversation from here yet: its requests are logged and dropped.

#include <string>

#include "app/dashboard_controllers.h"
#include "app/meeting_control.h"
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
    root_.MeetingRoom().SetActions(meeting_.get());
}

}  // namespace vorlyn::app
