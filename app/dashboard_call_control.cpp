// The dashboard's direct calls bound to the main window: the connect card and dial password they share with the
// dial card, the panes and tabs they show, the calls pane and meeting room they update, and the meeting bridge whose
// main-thread work they do.

#include "app/call_control.h"
#include "app/call_services.h"
#include "app/dashboard_controllers.h"
#include "app/meeting_bridge.h"
#include "app/meeting_services.h"
#include "app/rootview/vorlyn_root_view.h"
#include "calls/registry/call_registry.h"
#include "calls/registry/media_gate.h"
#include "calls/state/call_state.h"
#include "foundation/process/calls_preview.h"
#include "net/connect/dial_intent.h"
#include "platform/ui/window.h"
#include "viewer/call_roster_apply.h"
#include "viewer/commands/session_commands.h"

namespace vorlyn::app {

// Runs in the constructor after the meeting control is made, because building the models reads
// meeting_->State() and dereferences meetingServices_. InstallCallsPane dereferences calls_ and so
// has to follow it.
void DashboardControllers::MakeCallControl() {
    callServices_ = std::make_unique<ApplicationCallServices>();
    // The window hooks capture `this` and look up sessions_, dial_ and the root view only when
    // called. selectPane runs the full pane switch, whose hooks include
    // calls_->ResumeConversation, so it can lead back into this object; showPane only records the
    // pane and has no such side effects.
    calls_ = std::make_unique<CallControl>(
        *meetingServices_, *callServices_,
        CallModels{
            .meeting =
                {
                    .callState = hostcall::HostCallState(),
                    .gate = media::MediaGate::Instance(),
                    .hostMeetingActive = g_hostMeetingActive,
                    .localParticipantId = g_localParticipantId,
                },
            .dial =
                {
                    .nextDialCall = g_nextDialCall,
                    .nextDialIsMeeting = g_nextDialIsMeeting,
                    .callDialCancelled = g_callDialCancelled,
                    .nextLinkedCall = g_nextLinkedCall,
                    .mediaConversationViewer = g_mediaConversationViewer,
                },
            .conversation = meeting_->State(),
            .card = card_,
        },
        CallWindow{
            .surface = surface_,
            .showMeetingActive = [this](bool active) { root_.State().meetingActive = active; },
            .setChatText = [this](std::string_view text) { root_.ChatField().SetText(text); },
            .activeTabId = [this] { return root_.ActiveTabId(); },
            .showTab = [this](std::uint64_t tabId) { sessions_->ShowTab(tabId); },
            .pane = [this] { return root_.State().pane; },
            .showPane =
                [this](ui::Pane pane) {
                    // The current pane is kept in two places, ui::SetPane and the root view's
                    // state. Both have to change together, since the `pane` hook above answers
                    // from the root view's copy alone.
                    ui::SetPane(pane);
                    root_.State().pane = pane;
                },
            .selectPane = [this](ui::Pane pane) { SelectPane(pane); },
            .bringToFront = [this] { window_.MakeKeyAndOrderFront(); },
            .setCallsConversationActive = [this](bool active) { root_.CallsView().SetConversationActive(active); },
            .setRoomStartedMs = [this](std::uint64_t ms) { root_.MeetingRoom().SetStartedMs(ms); },
            .redrawMeetingRoom = [this] { root_.MeetingRoom().SetNeedsDisplay(); },
            .clearPendingDialPassword = [this] { dial_->SetPendingDialPassword({}); },
            .callsPreview = [] { return g_callsPreview.load(); },
        });
    // The bridge gets a plain pointer and no ownership, so this waits until calls_ is assigned,
    // and the destructor sets the target back to null before calls_ is destroyed.
    SetMeetingBridgeTarget(calls_.get());
}

}  // namespace vorlyn::app
