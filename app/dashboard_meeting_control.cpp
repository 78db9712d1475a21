// The dashboard's meeting control bound to the main window: the lobby and hosting flags it mirrors into the root
// view, the meeting-code and chat fields, the meeting room it redraws and whose actions it takes, and the Settings
// pane's call-features switch that ends the hosted meeting and closes the lobby.

#include "app/dashboard/application_settings_services.h"
#include "app/dashboard_controllers.h"
#include "app/meeting_control.h"
#include "app/meeting_services.h"
#include "app/rootview/vorlyn_root_view.h"
#include "app/ui/theme.h"
#include "calls/registry/call_registry.h"
#include "calls/registry/media_gate.h"
#include "calls/state/call_state.h"
#include "net/connect/dial_intent.h"
#include "platform/clipboard.h"
#include "viewer/call_roster_apply.h"

namespace vorlyn::app {

void DashboardControllers::MakeMeetingControl() {
    meetingServices_ = std::make_unique<ApplicationMeetingServices>(window_, root_, platform::SystemClipboard());
    platform::ui::TextField& chatField = root_.ChatField();
    meeting_ = std::make_unique<MeetingControl>(
        *meetingServices_,
        MeetingModels{
            .callState = hostcall::HostCallState(),
            .gate = media::MediaGate::Instance(),
            .hostMeetingActive = g_hostMeetingActive,
            .localParticipantId = g_localParticipantId,
        },
        MeetingWindow{
            .surface = surface_,
            .showLobby =
                [this](int mode, const std::string& code) {
                    root_.State().lobbyMode = mode;
                    root_.State().lobbyCode = code;
                },
            .showMeetingActive = [this](bool active) { root_.State().meetingActive = active; },
            .meetingCodeText = [this] { return root_.MeetingCodeField().Text(); },
            .chatText = [&chatField] { return chatField.Text(); },
            .setChatText = [&chatField](std::string_view text) { chatField.SetText(text); },
            .activeTabId = [this] { return root_.ActiveTabId(); },
            .meetingRoomShown = [this] { return !root_.MeetingRoom().IsHidden(); },
            .redrawMeetingRoom = [this] { root_.MeetingRoom().SetNeedsDisplay(); },
            .focusChatField =
                [&chatField] {
                    if (chatField.IsHidden()) return;
                    chatField.MakeFirstResponder();
                    chatField.SetTextColour(ui::P()[ui::kText]);
                    chatField.MoveCaretToEnd();
                },
        },
        ConversationHooks{
            .dial =
                [this](const std::string& target) {
                    dial_->SetPendingDialPassword({});
                    dial_->Dial(target, viewer::DialSource::kTyped);
                },
            .markNextDialAsMeeting = [] { g_nextDialIsMeeting.store(true); },
            // Filled by the direct calls, which own the reconciliation with the host's call model, presenting and
            // remote access from the room.
            .syncConversation = {},
            .togglePresent = {},
            .remote = {},
        });
    MeetingControl& meeting = *meeting_;
    root_.MeetingCodeField().SetReturnAction([&meeting] { meeting.OnJoinMeeting(); });
    chatField.SetReturnAction([&meeting] { meeting.OnSendChat(); });
    settingsServices_->endHostedMeeting = [&meeting] { meeting.OnEndMeeting(); };
    settingsServices_->closeLobby = [&meeting] { meeting.CloseLobby(); };
}

}  // namespace vorlyn::app
