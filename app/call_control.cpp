/*
 * Carries direct calls from dialing or answering to their end, with the screen sharing, remote
 * access and devices that go with them. A dial leaves its wishes in the atomics of DialHandOver,
 * shows the card and continues on another thread; its outcome comes back as a connect phase and as
 * a session in the list. SyncConversation compares that state with the devices, the share and the
 * shown pane and corrects what differs, so it can run again and again. Sheet answers and posted
 * work hold alive_ weakly and do nothing once this object is gone.
 */
#include "app/call_control.h"

#include <fmt/format.h>

#include <utility>

#include "calls/registry/media_gate.h"
#include "foundation/activity_log.h"
#include "viewer/viewer_session.h"

namespace vorlyn::app {

namespace {

using call::ConversationKind;

bool SocketOpen(const ViewerSession& session) { return session.socket.load() != -1; }

// The host lets the session present, it still wants to, and remote access does not run.
bool MayShare(const ViewerSession& session, bool remoteActive) {
    return session.presenting.load() && session.presentRequested.load() && !remoteActive;
}

ui::Pane PaneFor(ConversationKind kind) { return kind == ConversationKind::Meeting ? ui::Pane::Meetings : ui::Pane::Calls; }

// Of the card's other phases, 1 is set by ShowDialCard when a dial begins, and 0 is the only one
// in which Remote dials. StartCallTo accepts 0 and 6.
constexpr int kConnectPhaseConnected = 5;
constexpr int kConnectPhaseFailed = 6;

}  // namespace

CallControl::CallControl(MeetingServices& meeting, CallServices& calls, CallModels models, CallWindow window)
    : meeting_(meeting), calls_(calls), models_(models), window_(std::move(window)) {}

// Callbacks test whether their weak pointer to alive_ has expired and do not read the flag, so it
// is the release of the member after this body that stops them. The test is enough only while they
// run on the thread that destroys this object.
CallControl::~CallControl() { *alive_ = false; }

// ---- Outgoing calls ----

bool CallControl::ConversationBusy() {
    // Three things count as busy: a call in the registry, a conversation session still running,
    // even if its socket is already closed, and a pending call that has not been accepted.
    if (meeting_.RegistryCallActive()) return true;
    for (const auto& session : meeting_.Sessions()) {
        if (session && IsConversation(*session) && session->running.load()) return true;
    }
    for (const auto& session : calls_.PendingCallSessions()) {
        if (!session->accepted.load()) return true;
    }
    return false;
}

void CallControl::StartCallTo(const std::string& target, bool video) {
    // A target has nine characters and is not this machine's own ID. "12345678", with eight, only
    // gets the notice, and no state changes.
    if (target.size() != 9 || target == meeting_.DeviceId()) {
        ShowNotice(kCallTargetNotice);
        return;
    }
    const int phase = models_.card.phase;
    // A card left over from a failed dial does not block a new call, but a non-zero nextDialCall
    // does until SyncConversation has seen the failed phase and reset it.
    if (ConversationBusy() || models_.dial.nextDialCall.load() != 0 ||
        (phase != 0 && phase != kConnectPhaseFailed) || meeting_.CameraCallActive()) {
        ShowNotice(kCallBusyNotice);
        return;
    }
    meeting_.SetCallFeaturesEnabled(true);
    calls_.SetOutgoingCallBusy(true);
    // The hand-over is filled before DialOnThread below, so the dialing thread finds it complete.
    // Without this reset a cancel left from an earlier dial would still be set for the new one.
    models_.dial.callDialCancelled.store(false);
    models_.dial.nextDialCall.store(video ? kDialVideoCall : kDialVoiceCall);
    if (window_.clearPendingDialPassword) window_.clearPendingDialPassword();
    SetChatText({});
    models_.conversation.callStartedMs = 0;
    media::MediaGate& gate = models_.meeting.gate;
    // Even a video call starts with both devices off. SyncCallCamera starts the camera later, once
    // a call session is open and cameraOn has been set again.
    gate.cameraOn.store(false);
    gate.microphoneOn.store(false);
    meeting_.StopCameraPreview();
    meeting_.BroadcastCallState();
    meeting_.LogInfo(fmt::format("[CALL] Calling {} ({}).", target, video ? "video" : "voice"));
    ShowDialCard(target);
    calls_.DialOnThread(target);
}

void CallControl::ShowDialCard(const std::string& target) {
    models_.card.target = target;
    models_.card.detail.clear();
    models_.card.phase = 1;
    window_.surface.Relayout();
}

std::shared_ptr<ViewerSession> CallControl::OpenConversation() {
    for (const auto& session : meeting_.Sessions()) {
        if (session && IsConversation(*session) && SocketOpen(*session)) return session;
    }
    return nullptr;
}

void CallControl::ResumeConversation() {
    // A guest's conversation has a tab of its own, named by the session's ID, while the host's is
    // shown in a dashboard pane under tab 0. A guest without an open conversation stays where they
    // are.
    if (!Hosting()) {
        if (const auto conversation = OpenConversation(); conversation && window_.showTab) {
            window_.showTab(conversation->id);
        }
        return;
    }
    if (window_.showPane) window_.showPane(PaneFor(models_.meeting.callState.Kind()));
    if (window_.showTab) window_.showTab(0);
    window_.surface.Relayout();
}

// ---- Reconciliation ----

void CallControl::SyncConversation() {
    DialHandOver& dial = models_.dial;
    if (models_.card.phase == kConnectPhaseFailed) {
        // Without this reset StartCallTo would keep answering that a call is busy. The
        // outgoing-busy flag is not simply cleared: it stays set while mediaConversationViewer is
        // non-zero.
        dial.nextDialCall.store(0);
        dial.nextLinkedCall.store(0);
        calls_.SetOutgoingCallBusy(dial.mediaConversationViewer.load() != 0);
    }

    call::CallState& state = models_.meeting.callState;
    const ConversationKind kind = state.Kind();
    // Only a change of kind moves the window, and only between the two conversation panes: when a
    // direct call becomes a meeting, a host on Calls is taken to Meetings, but one on any other
    // pane is left there.
    if (Hosting() && shownConversationKind_ != kind) {
        shownConversationKind_ = kind;
        const ui::Pane pane = window_.pane ? window_.pane() : ui::Pane::Remote;
        if ((pane == ui::Pane::Calls || pane == ui::Pane::Meetings) && window_.showPane) window_.showPane(PaneFor(kind));
        window_.surface.Relayout();
    }

    const std::shared_ptr<ViewerSession> conversation = OpenConversation();
    if (window_.setCallsConversationActive) window_.setCallsConversationActive(conversation != nullptr || Hosting());
    std::uint64_t& startedMs = models_.conversation.callStartedMs;
    // The start time is taken once and then kept, so later passes do not restart the room's clock.
    // The ends of calls and StartCallTo set it back to 0.
    if (conversation && startedMs == 0) startedMs = static_cast<std::uint64_t>(conversation->connectedAtMs.load());
    if (window_.setRoomStartedMs) window_.setRoomStartedMs(startedMs);

    if (conversation) {
        SyncCallCamera(*conversation);
        const bool remoteActive = state.RemoteActive();
        // Remote access and screen sharing exclude each other. Dropping the wish first makes
        // SyncScreenShare stop a running share, and keeps it from starting by itself when remote
        // access ends.
        if (remoteActive) conversation->presentRequested.store(false);
        SyncScreenShare(conversation, remoteActive);
        // Remote access only lives in a direct call.
        if (kind == ConversationKind::Meeting) CloseLinkedRemotes(conversation->id, false);
    }

    if (!Hosting() || kind != ConversationKind::DirectCall) {
        // Forgotten outside a hosted direct call, so that a request in the next call with the same
        // participant ID and sequence number is asked again.
        lastSharePrompt_ = 0;
        return;
    }
    AskShareQuestionOnce();
}

void CallControl::SyncCallCamera(const ViewerSession& conversation) {
    media::MediaGate& gate = models_.meeting.gate;
    if (!conversation.isCall || !gate.cameraOn.load() || meeting_.CameraPreviewRunning()) return;
    meeting_.StartCameraPreview(false, meeting_.SelectedCameraId());
    // Whether the start worked is read from the running state. On failure the gate is closed, or
    // each later pass would try the camera again and repeat the notice.
    if (meeting_.CameraPreviewRunning()) return;
    gate.cameraOn.store(false);
    meeting_.BroadcastCallState();
    ShowNotice(kCallCameraNotice);
}

void CallControl::SyncScreenShare(const std::shared_ptr<ViewerSession>& conversation, bool remoteActive) {
    if (!MayShare(*conversation, remoteActive)) {
        if (calls_.ScreenShareRunning()) meeting_.StopScreenShare();
        return;
    }
    if (calls_.ScreenShareRunning()) return;
    // The share's functions hold the session weakly: a share must not keep a closed session alive.
    const std::weak_ptr<ViewerSession> weak = conversation;
    call::CallState& state = models_.meeting.callState;
    CallServices& calls = calls_;
    // The first function sends and returns false once the session is gone, the second says whether
    // the share may go on, and the third handles its failure. The second and third use callState
    // and calls_ by reference, so both must outlive the share.
    calls_.StartScreenShare(
        [weak](const std::uint8_t* bytes, std::size_t length) {
            const std::shared_ptr<ViewerSession> session = weak.lock();
            return session && session->SendBytes(bytes, length);
        },
        [weak, &state] {
            const std::shared_ptr<ViewerSession> session = weak.lock();
            return session && SocketOpen(*session) && MayShare(*session, state.RemoteActive());
        },
        [weak, &calls, alive = std::weak_ptr<bool>(alive_), this] {
            const std::shared_ptr<ViewerSession> session = weak.lock();
            if (!session) return;
            // Withdrawn at once, before the posted part runs, so that a SyncScreenShare in between
            // does not start the failed share again. The request to the host and the notice wait
            // for the main thread.
            session->presentRequested.store(false);
            calls.PostToMainThread([weak, alive, this] {
                if (alive.expired()) return;
                if (const std::shared_ptr<ViewerSession> stopped = weak.lock()) calls_.QueueShareRequest(*stopped, false);
                ShowNotice(kShareFailedNotice);
            });
        });
}

// With openOnly, closes the first linked session whose socket is open and returns true. Without
// it, closes every linked session and returns false even if some were closed, so the result has
// meaning only with openOnly.
bool CallControl::CloseLinkedRemotes(std::uint64_t callId, bool openOnly) {
    for (const auto& session : meeting_.Sessions()) {
        if (!session || !session->isCallRemote || session->linkedSessionId != callId) continue;
        if (openOnly && !SocketOpen(*session)) continue;
        session->closing.store(true);
        meeting_.CloseSession(*session);
        if (openOnly) return true;
    }
    return false;
}

void CallControl::AskShareQuestionOnce() {
    // Taken when the question is asked and kept with the sheet, so the answer names the call it
    // was asked for, even if another has begun since.
    const std::uint64_t token = calls_.CurrentDirectCallToken();
    for (const call::ParticipantInfo& participant : models_.meeting.callState.Participants()) {
        if (participant.isSelf || !participant.shareRequested || participant.shareRequestSeq == 0) continue;
        // Participant and request number in one value: ID 3 with request 2 gives 3 * 65536 + 2 =
        // 196610. A repeated pass finds the same value and stays quiet, while a new request number
        // asks again. The number must fit in 16 bits to keep values distinct.
        const std::uint64_t prompt = (std::uint64_t{participant.id} << 16) | participant.shareRequestSeq;
        if (prompt == lastSharePrompt_) continue;
        lastSharePrompt_ = prompt;
        meeting_.BeginSheet(
            {
                .message = "Allow screen sharing?",
                .informativeText = fmt::format("{} wants to show you their screen for this presentation.",
                                               WideToUtf8(participant.name)),
                .buttons = {"Decline", "Allow"},
                .style = platform::ui::AlertStyle::Informational,
            },
            [this, alive = std::weak_ptr<bool>(alive_), token, id = participant.id,
             seq = participant.shareRequestSeq](int answer) {
                if (alive.expired()) return;
                // "Allow" is the second button, hence the + 1. Any other answer is passed on as a
                // refusal.
                calls_.SetDirectCallShareAllowed(token, id, answer == platform::ui::kAlertFirstButtonReturn + 1, seq);
            });
        return;
    }
}

// ---- The meeting room's present and remote-access buttons ----

std::shared_ptr<ViewerSession> CallControl::SelectedSession() {
    const std::uint64_t tab = window_.activeTabId ? window_.activeTabId() : 0;
    return tab == 0 ? nullptr : meeting_.SessionById(tab);
}

void CallControl::TogglePresent() {
    call::CallState& state = models_.meeting.callState;
    if (state.Kind() == ConversationKind::Meeting) {
        if (Hosting()) {
            // Presenter 0 is the host itself.
            const bool presenting = meeting_.PresenterId() == 0;
            meeting_.SetHostPresenting(!presenting);
            meeting_.AppendActivity(presenting ? L"[SHARE] You stopped presenting."
                                               : L"[SHARE] You are presenting your screen.");
            window_.surface.Relayout();
            if (window_.redrawMeetingRoom) window_.redrawMeetingRoom();
            return;
        }
        // A guest asks the host, who decides; no question here.
        const std::shared_ptr<ViewerSession> session = SelectedSession();
        if (!session || !IsConversation(*session) || !SocketOpen(*session)) return;
        // The toggle follows what the host has granted, not what the guest asked for, so pressing
        // again while waiting repeats the request. SyncScreenShare starts the share once both
        // flags are set.
        const bool granted = session->presenting.load();
        session->presentRequested.store(!granted);
        calls_.QueueShareRequest(*session, !granted);
        if (granted) meeting_.StopScreenShare();
        return;
    }
    if (state.RemoteActive()) return;

    std::shared_ptr<ViewerSession> session = SelectedSession();
    const std::uint64_t token = calls_.CurrentDirectCallToken();
    bool presenting = Hosting() ? meeting_.PresenterId() == 0 : session && session->presenting.load();
    if (session) {
        for (const call::ParticipantInfo& participant : state.Participants()) {
            // In a direct call a guest's request still waiting for an answer counts as presenting,
            // so a second press withdraws it and does not open the sheet again.
            if (participant.isSelf && participant.shareRequested) presenting = true;
        }
    }
    if (!presenting) {
        AskToShowScreen(std::move(session), token);
        return;
    }
    if (Hosting()) {
        calls_.SetDirectCallHostPresenting(token, false);
    } else if (session) {
        session->presentRequested.store(false);
        calls_.QueueShareRequest(*session, false);
    }
    meeting_.StopScreenShare();
}

void CallControl::AskToShowScreen(std::shared_ptr<ViewerSession> session, std::uint64_t token) {
    meeting_.BeginSheet(
        {
            .message = "Show your screen?",
            .informativeText = "The other person will see your selected screen. You can stop sharing at any time.",
            .buttons = {"Cancel", "Show screen"},
            .style = platform::ui::AlertStyle::Informational,
        },
        [this, alive = std::weak_ptr<bool>(alive_), session = std::move(session), token](int answer) {
            if (alive.expired() || answer != platform::ui::kAlertFirstButtonReturn + 1) return;
            // The call may have become a meeting, or remote access may have begun, while the sheet was up.
            const call::CallState& state = models_.meeting.callState;
            if (state.Kind() != ConversationKind::DirectCall || state.RemoteActive()) return;
            // The host presents without asking anyone. A guest only records the wish and sends the
            // request; the share starts in SyncScreenShare once presenting is set as well.
            if (Hosting()) {
                calls_.SetDirectCallHostPresenting(token, true);
            } else if (session && SocketOpen(*session)) {
                session->presentRequested.store(true);
                calls_.QueueShareRequest(*session, true);
                ShowNotice(kShareWaitingNotice);
            }
            window_.surface.Relayout();
        });
}

void CallControl::Remote() {
    const std::shared_ptr<ViewerSession> session = SelectedSession();
    if (!session || !session->isCall || models_.meeting.callState.Kind() != ConversationKind::DirectCall) return;
    // The same button ends the remote access it opened.
    if (CloseLinkedRemotes(session->id, true)) {
        ResumeConversation();
        return;
    }
    // No linked session has an open socket here, yet remote access still counts as active, so a
    // new dial has to wait until that has cleared.
    if (models_.meeting.callState.RemoteActive()) {
        ShowNotice(kRemoteEndingNotice);
        return;
    }
    // Stricter than StartCallTo: even a card showing a failed dial blocks the request until its
    // phase is back to 0.
    if (models_.card.phase != 0) return;
    // Lets OnConnectPhase tell a failed remote-access dial, which gets its own notice, from a
    // failed call.
    requestingCallRemote_ = true;
    DialHandOver& dial = models_.dial;
    dial.callDialCancelled.store(false);
    dial.nextDialCall.store(kDialCallRemote);
    dial.nextLinkedCall.store(session->id);
    meeting_.LogInfo(fmt::format("[CALL] Asking {} for remote access beside the call.", session->dialTarget));
    ShowDialCard(session->dialTarget);
    calls_.DialOnThread(session->dialTarget);
}

// ---- Devices ----

void CallControl::ReleaseCallDevicesIfIdle() {
    if (Hosting() || OpenConversation() || meeting_.CameraCallActive()) return;
    media::MediaGate& gate = models_.meeting.gate;
    // With both devices already off there is nothing to release, and the log line and relayout are
    // skipped.
    if (!gate.cameraOn.load() && !gate.microphoneOn.load()) return;
    gate.cameraOn.store(false);
    gate.microphoneOn.store(false);
    meeting_.StopCameraPreview();
    meeting_.SetHostDeviceState(false, false);
    models_.meeting.callState.ClearFrame(0);
    meeting_.LogInfo("[CONNECT] No meeting is using them - camera and microphone released.");
    window_.surface.Relayout();
}

void CallControl::OnConnectPhase(int phase) {
    if (phase == kConnectPhaseConnected) requestingCallRemote_ = false;
    if (phase != kConnectPhaseFailed) return;
    if (requestingCallRemote_) {
        requestingCallRemote_ = false;
        ShowNotice(kRemoteDeclinedNotice);
    }
    // After a failed remote-access dial the call beside it is normally still open, and the devices
    // then stay on.
    ReleaseCallDevicesIfIdle();
}

void CallControl::StopDevicesAndShare() {
    media::MediaGate& gate = models_.meeting.gate;
    gate.cameraOn.store(false);
    gate.microphoneOn.store(false);
    meeting_.StopCameraPreview();
    meeting_.StopScreenShare();
}

// ---- The meeting bridge ----

bool CallControl::PrepareIncomingDirectCall(std::uint64_t token, bool video) {
    if (token == 0) return false;
    // Comes before any change of state, so a refused call leaves the window, the devices and the
    // conversation as they were.
    if (!calls_.ConfigureDirectCall(token, meeting_.DisplayName(), true, video)) return false;
    call::CallState& state = models_.meeting.callState;
    state.Clear();
    state.SetKind(ConversationKind::DirectCall);

    ConversationState& conversation = models_.conversation;
    conversation.incomingCallToken = token;
    // The flag exists twice, plain here and atomic in the meeting model. Both are set here and
    // cleared in CancelIncomingDirectCall, and they have to change together.
    conversation.hostMeetingActive = true;
    models_.meeting.hostMeetingActive.store(true);
    if (window_.showMeetingActive) window_.showMeetingActive(true);
    conversation.callStartedMs = calls_.SteadyNowMs();
    // Noted in advance, so that the next SyncConversation does not take the new call for a change
    // of kind.
    shownConversationKind_ = ConversationKind::DirectCall;
    SetChatText({});

    media::MediaGate& gate = models_.meeting.gate;
    // In preview both devices stay off and the window is not brought to the front; the rest of the
    // call's state is set up as usual.
    const bool preview = window_.callsPreview && window_.callsPreview();
    if (preview) {
        gate.microphoneOn.store(false);
        gate.cameraOn.store(false);
    } else {
        meeting_.SetCallFeaturesEnabled(true);
        gate.microphoneOn.store(true);
        gate.cameraOn.store(video);
    }
    if (video && !preview) {
        meeting_.StartCameraPreview(false, meeting_.SelectedCameraId());
        // A camera that does not start does not end the call: it goes on with the microphone
        // alone, and the function still returns true.
        if (!meeting_.CameraPreviewRunning()) {
            gate.cameraOn.store(false);
            meeting_.SetHostDeviceState(true, false);
            ShowNotice(kAnsweredCallCameraNotice);
        }
    }
    meeting_.LogInfo(fmt::format("[CALL] Answered a {} call.", video ? "video" : "voice"));
    if (window_.selectPane) window_.selectPane(ui::Pane::Calls);
    if (window_.bringToFront && !preview) window_.bringToFront();
    return true;
}

void CallControl::CancelIncomingDirectCall(std::uint64_t token) {
    ConversationState& conversation = models_.conversation;
    // The release may arrive after newer events: it only ends the call it names, once the registry let it go.
    if (token == 0 || conversation.incomingCallToken != token) return;
    if (calls_.RegistryKind() == ConversationKind::DirectCall) return;
    conversation.hostMeetingActive = false;
    models_.meeting.hostMeetingActive.store(false);
    if (window_.showMeetingActive) window_.showMeetingActive(false);
    conversation.incomingCallToken = 0;
    conversation.callStartedMs = 0;
    StopDevicesAndShare();
    meeting_.ForgetHostedVoices();
    models_.meeting.callState.Clear();
    SetChatText({});
    meeting_.LogInfo("[CALL] The incoming call ended.");
    window_.surface.Relayout();
}

void CallControl::FinishOutgoingCall(std::uint64_t sessionId) {
    CloseLinkedRemotes(sessionId, false);
    for (const auto& session : meeting_.Sessions()) {
        // The ending session is left out by its ID, since its socket may still be open. Another
        // open conversation, or a hosted meeting below, keeps the devices, the share and the chat
        // text.
        if (session && session->id != sessionId && IsConversation(*session) && SocketOpen(*session)) return;
    }
    if (models_.meeting.hostMeetingActive.load()) return;
    StopDevicesAndShare();
    models_.conversation.callStartedMs = 0;
    SetChatText({});
    window_.surface.Relayout();
}

// ---- The window ----

void CallControl::SetChatText(std::string_view text) const {
    // The functions in CallWindow are optional and are tested before each use; surface is used
    // without a test.
    if (window_.setChatText) window_.setChatText(text);
}

void CallControl::ShowNotice(std::string_view text) const { window_.surface.ShowSessionNotice(text); }

}  // namespace vorlyn::app
