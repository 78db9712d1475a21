// The Calls pane's and the meeting room's hand-offs: the pane's call and return requests go to the direct calls,
// the room's actions to the meeting control.

#include <string>

#include "app/call_control.h"
#include "app/dashboard_controllers.h"
#include "app/meeting_control.h"
#include "app/rootview/vorlyn_root_view.h"

namespace vorlyn::app {

void DashboardControllers::InstallCallsPane() {
    callspane::VyCallsView& calls = root_.CallsView();
    CallControl& control = *calls_;
    calls.startCall = [&control](const std::string& id, bool video) { control.StartCallTo(id, video); };
    calls.resumeCall = [&control] { control.ResumeConversation(); };
    root_.MeetingRoom().SetActions(meeting_.get());
}

}  // namespace vorlyn::app
