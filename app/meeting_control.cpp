/*
 * Runs the meeting life cycle over ConversationState. New meeting and Join open the lobby, whose
 * toggles change the media gate; committing it either hands the code to the dial hook or starts
 * hosting, and ending reverses the hosting steps. The hosting flag is kept in state_, in an atomic
 * for other threads, in the call registry and in the window's mirror, so a change has to reach all
 * four. Chat, leaving and moderation choose their path by the active tab, where 0 is the host's
 * own room and another id names a viewer session.
 */
#include "app/meeting_control.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "calls/registry/media_gate.h"
#include "calls/state/call_state.h"
#include "foundation/activity_log.h"
#include "host/session/registry/host_wide_commands.h"
#include "viewer/viewer_session.h"

namespace vorlyn::app {

namespace {

const char* OnOff(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

bool IsConversation(const ViewerSession& session) { return session.isCall || session.joinsConversation; }

std::vector<MicrophoneMenuItem> MicrophoneMenuItems(const std::vector<MicrophoneDevice>& devices) {
    std::vector<MicrophoneMenuItem> items;
    for (const MicrophoneDevice& device : devices) items.push_back({device.name, device.id, true});
    if (items.empty()) items.push_back({"No microphones found", {}, false});
    return items;
}

std::wstring ChatTextFromField(const std::string& text) {
    if (text.empty()) return {};
    return Utf8ToWideBounded(text.data(), text.size());
}

MeetingControl::MeetingControl(MeetingServices& services, MeetingModels models, MeetingWindow window,
                               ConversationHooks hooks)
    : services_(services), models_(models), window_(std::move(window)), hooks_(std::move(hooks)) {}

MeetingControl::~MeetingControl() { *alive_ = false; }

// ---- Lobby ----

bool MeetingControl::RefusedDuringCameraCall() {
    if (!services_.CameraCallActive()) return false;
    window_.surface.ShowSessionNotice(kCameraCallBusyNotice);
    return true;
}

bool MeetingControl::RefusedWhileBusy() {
    const auto sessions = services_.Sessions();
    // Only running sessions that are a call or joined a conversation block a new one; a plain
    // viewer session does not.
    const bool guest = std::any_of(sessions.begin(), sessions.end(), [](const auto& session) {
        return session && IsConversation(*session) && session->running.load();
    });
    if (guest || services_.RegistryCallActive()) {
        window_.surface.ShowSessionNotice(kConversationBusyNotice);
        return true;
    }
    // Checked last, so a user who is busy for both reasons sees only the conversation notice.
    return RefusedDuringCameraCall();
}

void MeetingControl::OnNewMeeting() {
    if (RefusedWhileBusy()) return;
    services_.LogInfo("[CONNECT] 'New meeting' pressed.");
    // Switched on before the lobby opens, because its toggles refuse to turn a device on while
    // call features are off.
    services_.SetCallFeaturesEnabled(true);
    OpenLobby(kLobbyNewMeeting, services_.DeviceId());
}

void MeetingControl::OnJoinMeeting() {
    if (RefusedWhileBusy()) return;
    // The code exactly as typed, blanks between the digit groups included.
    std::string code = window_.meetingCodeText ? window_.meetingCodeText() : std::string();
    if (code.empty()) {
        window_.surface.SetStatusLine("Enter the meeting code first.");
        return;
    }
    services_.SetCallFeaturesEnabled(true);
    OpenLobby(kLobbyJoinMeeting, std::move(code));
}

// Also the way a lobby closes: CloseLobby passes kNoLobby and an empty code, which keeps lobbyCode
// empty while no lobby is open.
void MeetingControl::OpenLobby(int mode, std::string code) {
    state_.lobbyMode = mode;
    state_.lobbyCode = std::move(code);
    if (window_.showLobby) window_.showLobby(state_.lobbyMode, state_.lobbyCode);
    window_.surface.Relayout();
}

void MeetingControl::CloseLobby() { OpenLobby(kNoLobby, {}); }

void MeetingControl::PublishDeviceState(bool mic, bool camera) {
    // Hosting() is still false in a new meeting's lobby, so the mode is tested as well. Mode 1
    // without hosting reaches the host's entry; mode 2 or 0 without hosting reaches the entry
    // under localParticipantId.
    if (!Hosting() && state_.lobbyMode != kLobbyNewMeeting) {
        models_.callState.SetDeviceState(models_.localParticipantId.load(), mic, camera);
    } else {
        services_.SetHostDeviceState(mic, camera);
    }
}

void MeetingControl::OnLobbyToggleMic() {
    if (RefusedDuringCameraCall()) return;
    media::MediaGate& gate = models_.gate;
    // Call features are required only for turning the microphone on, so it can still be muted
    // after they were switched off in Settings.
    if (!gate.microphoneOn.load() && !services_.CallFeaturesEnabled()) {
        window_.surface.SetStatusLine(kCallFeaturesOffStatus);
        return;
    }
    const bool mic = !gate.microphoneOn.load();
    // The gate changes before the broadcast, which is given no device state of its own.
    gate.microphoneOn.store(mic);
    PublishDeviceState(mic, gate.cameraOn.load());
    services_.BroadcastCallState();
    services_.LogInfo(fmt::format("[CONNECT] Mic {}.", OnOff(mic)));
    window_.surface.Redraw();
}

void MeetingControl::OnLobbyToggleCamera() {
    if (RefusedDuringCameraCall()) return;
    media::MediaGate& gate = models_.gate;
    // As with the microphone, switching off does not depend on call features.
    if (!gate.cameraOn.load() && !services_.CallFeaturesEnabled()) {
        window_.surface.SetStatusLine(kCallFeaturesOffStatus);
        return;
    }
    const bool camera = !gate.cameraOn.load();
    gate.cameraOn.store(camera);
    PublishDeviceState(gate.microphoneOn.load(), camera);
    if (!camera) {
        services_.StopCameraPreview();
        models_.callState.ClearFrame(models_.localParticipantId.load());
    } else {
        services_.StartCameraPreview(state_.lobbyMode != kNoLobby, services_.SelectedCameraId());
        // Starting the preview returns no result, so success is read back here. On failure the
        // gate and the published entry go back to off before the broadcast below, so that the
        // sessions are not told of a camera that never opened.
        if (!services_.CameraPreviewRunning()) {
            gate.cameraOn.store(false);
            PublishDeviceState(gate.microphoneOn.load(), false);
            window_.surface.SetStatusLine(kCameraFailedStatus);
        }
    }
    services_.BroadcastCallState();
    // The word names what was asked for, also when the camera did not open.
    services_.LogInfo(fmt::format("[CONNECT] Camera {}.", OnOff(camera)));
    window_.surface.Relayout();
}

void MeetingControl::OnRoomToggleCamera() {
    if (RefusedDuringCameraCall()) return;
    OnLobbyToggleCamera();
}

void MeetingControl::OnLobbyCommit() {
    if (RefusedDuringCameraCall()) return;
    // Copied first because CloseLobby resets both the mode and the code.
    const int mode = state_.lobbyMode;
    const std::string code = state_.lobbyCode;
    CloseLobby();
    if (mode == kLobbyJoinMeeting) {
        if (code.empty()) return;
        // The mark applies to the next dial, so it has to be set before dialling.
        if (hooks_.markNextDialAsMeeting) hooks_.markNextDialAsMeeting();
        services_.AppendActivity(L"[*] Joining meeting...");
        services_.LogInfo(fmt::format("[CONNECT] Joining meeting '{}'.", code));
        if (hooks_.dial) hooks_.dial(code);
        return;
    }
    if (mode != kLobbyNewMeeting) return;
    // Emptied before hosting begins, so nothing from an earlier conversation carries over into the
    // new meeting.
    models_.callState.Clear();
    // Hosting is set before the roster steps below; RefreshRoster would do nothing while Hosting()
    // is still false.
    state_.hostMeetingActive = true;
    models_.hostMeetingActive.store(true);
    services_.SetHostMeetingActive(true);
    if (window_.showMeetingActive) window_.showMeetingActive(true);
    services_.SetHostName(services_.DisplayName());
    // Carries the devices chosen in the lobby into the meeting that has just started.
    services_.SetHostDeviceState(models_.gate.microphoneOn.load(), models_.gate.cameraOn.load());
    services_.BroadcastRoster();
    window_.surface.Relayout();
    RefreshRoster();
    services_.AppendActivity(L"[*] Meeting started - share your code so people can join.");
    services_.LogInfo("[CONNECT] Meeting started; nobody is presenting yet.");
}

void MeetingControl::ReleaseDevices() {
    media::MediaGate& gate = models_.gate;
    // With both devices off there is nothing to undo, so a repeated release neither stops the
    // preview again nor reports to the host's entry.
    if (!gate.cameraOn.load() && !gate.microphoneOn.load()) return;
    gate.cameraOn.store(false);
    gate.microphoneOn.store(false);
    services_.StopCameraPreview();
    services_.SetHostDeviceState(false, false);
}

void MeetingControl::OnLobbyCancel() {
    CloseLobby();
    // A camera call's devices are its own.
    if (!services_.CameraCallActive()) ReleaseDevices();
    window_.surface.SetStatusLine("Cancelled before joining.");
    services_.LogInfo("[CONNECT] Cancelled in the lobby; devices released.");
}

void MeetingControl::OnCopyMeetingCode() {
    services_.CopyText(services_.DeviceId());
    window_.surface.SetStatusLine("Meeting code copied.");
}

// ---- The hosted conversation ----

void MeetingControl::ConfirmAndEndMeeting() {
    if (!Hosting()) return;
    // An answered direct call also counts as hosting, so the wording follows the conversation's
    // kind.
    const bool meeting = models_.callState.Kind() == call::ConversationKind::Meeting;
    const int answer = services_.RunAlert({
        .message = meeting ? "End the meeting?" : "End the call?",
        .informativeText = "Everyone in the meeting will be disconnected.",
        .buttons = {meeting ? "End meeting" : "End call", "Cancel"},
        .style = platform::ui::AlertStyle::Warning,
        .defaultButton = 1,
    });
    // Only the first button ends the conversation; any other answer leaves it running.
    if (answer == platform::ui::kAlertFirstButtonReturn) OnEndMeeting();
}

void MeetingControl::OnEndMeeting() {
    // Once hostMeetingActive is cleared below, a further call returns here, so one conversation is
    // not torn down twice.
    if (!Hosting()) return;
    // Sharing stops before the guests' connections are ended.
    services_.StopScreenShare();
    SetChatText({});
    state_.incomingCallToken = 0;
    state_.callStartedMs = 0;
    if (services_.PresenterId() == 0) services_.SetHostPresenting(false);
    // The connections are ended with the meeting-ended reason while the registry still counts the
    // meeting as active; the hosting flags are dropped afterwards.
    services_.EndMeetingConnections(kSessionEndMeetingEnded);
    services_.SetHostMeetingActive(false);
    services_.ForgetHostedVoices();
    state_.hostMeetingActive = false;
    models_.hostMeetingActive.store(false);
    if (window_.showMeetingActive) window_.showMeetingActive(false);
    models_.callState.Clear();
    // Runs after the flags are cleared and still reaches the host's entry, because ReleaseDevices
    // writes to that entry directly instead of going through PublishDeviceState.
    ReleaseDevices();
    window_.surface.Relayout();
    window_.surface.SetStatusLine("Meeting ended - every guest was disconnected.");
    services_.AppendActivity(L"Meeting ended - every guest was disconnected.");
}

void MeetingControl::OnSendChat() {
    const std::string typed = ChatText();
    if (typed.empty()) return;
    const std::wstring text = ChatTextFromField(typed);
    const std::uint64_t tab = ActiveTabId();
    // Hosting alone is not enough: a host who has a viewer session's tab selected writes to that
    // session. Tab 0 without hosting falls through to the lookup.
    if (Hosting() && tab == 0) {
        services_.SendHostMeetingChat(text);
    } else {
        const std::shared_ptr<ViewerSession> session = services_.SessionById(tab);
        if (!session) return;  // the text stays for another try
        services_.SendMeetingChat(*session, text);
    }
    // Cleared only after one of the two sends, so the early return above keeps what was typed.
    SetChatText({});
    RedrawMeetingRoom();
}

void MeetingControl::OnCallMicrophone(const MicrophoneMenuItem& item) {
    services_.SetMicEndpoint(item.deviceId);
    services_.SaveMicChoice(item.deviceId, item.title);
}

// ---- Room timer and roster ----

void MeetingControl::SyncMeetingRoomTimer() {
    // Can be called repeatedly: it acts only when the room's visibility and the timer disagree, so
    // a second call while the room is shown keeps the running timer. An unset meetingRoomShown
    // counts as hidden.
    const bool shown = window_.meetingRoomShown && window_.meetingRoomShown();
    if (shown && !roomTimer_) {
        // The tick may capture this without a lifetime check because the control owns the timer,
        // and destroying the timer stops it.
        roomTimer_ = services_.StartRoomTimer(kRoomFrameInterval, [this] { OnRoomFrame(); });
    } else if (!shown && roomTimer_) {
        roomTimer_.reset();
    }
}

void MeetingControl::OnRoomFrame() {
    // Reconciled before the redraw, so the frame paints the updated state.
    if (hooks_.syncConversation) hooks_.syncConversation();
    RedrawMeetingRoom();
}

void MeetingControl::RefreshRoster() {
    // A guest's room is not redrawn here; the frame timer repaints it while it is shown.
    if (Hosting()) RedrawMeetingRoom();
}

// ---- Camera permission ----

void MeetingControl::AskCameraPermissionFor(std::uint16_t participant) {
    std::string name = services_.NameOf(participant);
    if (name.empty()) name = kRemoteUserName;
    services_.BeginSheet(
        {
            .message = "Camera request",
            .informativeText = name +
                               " wants to show you their camera. It appears in a small window, is not recorded, and "
                               "is hidden from anything you share.",
            .buttons = {"Don't allow", "Allow"},
            .style = platform::ui::AlertStyle::Informational,
        },
        [this, alive = std::weak_ptr<bool>(alive_), participant](int answer) {
            // alive_ holds the only strong reference, so the weak pointer expires together with
            // the control. It is tested before any member is touched, because the sheet can be
            // answered later than that; the microphone menu's callback uses the same guard.
            if (alive.expired()) return;
            // Answers count up from the first button, so + 1 is the second one, "Allow". Any other
            // answer declines.
            const bool allowed = answer == platform::ui::kAlertFirstButtonReturn + 1;
            services_.SetCameraAllowed(participant, allowed);
            services_.LogInfo(
                fmt::format("[CALL] Camera request from {} {}.", participant, allowed ? "allowed" : "declined"));
        });
}

// ---- The meeting room's actions ----

void MeetingControl::MeetingRoomToggleMic() { OnLobbyToggleMic(); }

void MeetingControl::MeetingRoomToggleCamera() { OnRoomToggleCamera(); }

void MeetingControl::MeetingRoomTogglePresent() {
    if (hooks_.togglePresent) hooks_.togglePresent();
}

void MeetingControl::MeetingRoomPanelsChanged() {
    // Laid out first, since the chat field takes the keyboard only when it is shown and the panel
    // change may have just revealed it.
    window_.surface.Relayout();
    if (window_.focusChatField) window_.focusChatField();
}

void MeetingControl::MeetingRoomSendChat() { OnSendChat(); }

void MeetingControl::MeetingRoomModerate(MeetingModeration action, std::uint16_t participant) {
    // Moderation applies to the hosted conversation only, so it is ignored while a viewer
    // session's tab is selected, even if this machine is hosting.
    if (!Hosting() || ActiveTabId() != 0) return;
    services_.ModerateMeetingParticipant(action, participant);
    services_.LogInfo(fmt::format("[MEETING] Host moderation {} for participant {} ({}).", static_cast<int>(action),
                                  participant, services_.NameOf(participant)));
    RedrawMeetingRoom();
}

void MeetingControl::MeetingRoomLeave() {
    const std::uint64_t tab = ActiveTabId();
    // On the host's own room, leaving means ending the conversation for everyone, after a
    // confirmation; without a hosted conversation there is nothing to leave.
    if (tab == 0) {
        if (Hosting()) ConfirmAndEndMeeting();
        return;
    }
    const std::shared_ptr<ViewerSession> session = services_.SessionById(tab);
    if (!session) return;
    // The end message travels on the session's own socket, so it goes out before the session is
    // closed and is skipped when the socket is -1.
    if (session->socket.load() != -1) services_.SendSessionEnd(*session);
    services_.CloseSession(*session);
}

void MeetingControl::MeetingRoomAddPeople() {
    std::string text = services_.DeviceId();
    // People have to dial the machine that hosts. A guest therefore copies the target it dialled,
    // and this machine's own ID remains the text when no session is found.
    if (!Hosting()) {
        if (const std::shared_ptr<ViewerSession> session = services_.SessionById(ActiveTabId())) {
            text = session->dialTarget;
        }
    }
    services_.CopyText(text);
    window_.surface.ShowSessionNotice(
        "Host ID copied. Ask them to open Meetings and join; person three moves this call to Meetings.");
}

void MeetingControl::MeetingRoomAudio() {
    std::vector<MicrophoneDevice> devices = services_.Microphones();
    services_.PopUpMicrophoneMenu(MicrophoneMenuItems(devices), [this, alive = std::weak_ptr<bool>(alive_)](
                                                                    const MicrophoneMenuItem& item) {
        if (!alive.expired()) OnCallMicrophone(item);
    });
}

void MeetingControl::MeetingRoomRemote() {
    if (hooks_.remote) hooks_.remote();
}

// ---- The window ----

std::uint64_t MeetingControl::ActiveTabId() const { return window_.activeTabId ? window_.activeTabId() : 0; }

std::string MeetingControl::ChatText() const { return window_.chatText ? window_.chatText() : std::string(); }

void MeetingControl::SetChatText(std::string_view text) const {
    if (window_.setChatText) window_.setChatText(text);
}

void MeetingControl::RedrawMeetingRoom() const {
    if (window_.redrawMeetingRoom) window_.redrawMeetingRoom();
}

}  // namespace vorlyn::app
