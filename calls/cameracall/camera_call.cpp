/*
 * Takes the one camera call a process may hold from invitation through answer to end. Endpoint
 * events enter through HandleEvent, which sorts them into closed connections, invitations and
 * answers, while the card's actions come in through the functions after it. Both work on
 * main-queue state without a lock; what the receive thread also touches is changed under the
 * endpoint's lock. A call claims the gate flag cameraCallActive before it is built, and Finish
 * gives it back once the call's threads are joined.
 */
#include "calls/cameracall/camera_call.h"

#include <unistd.h>

#include "calls/camera/camera_windows.h"
#include "calls/cameracall/call_card.h"
#include "calls/camera/camera_call_clock.h"
#include "calls/cameracall/conversation.h"
#include "calls/cameracall/endpoint.h"
#include "calls/cameracall/mouse_tap.h"
#include "calls/media/camera_preview.h"
#include "calls/media/media_devices.h"
#include "calls/registry/call_registry.h"
#include "calls/registry/media_gate.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "foundation/logger.h"
#include "host/capture/host_capture_session.h"
#include "host/session/camera/camera_broadcaster.h"
#include "net/connect/dial_intent.h"

namespace vorlyn::remotecamera {

namespace {

// TickCall compares with >=, so an unanswered call is kept at an age of 30000 ms and ends at the
// first tick from 30001 ms on.
constexpr std::uint64_t kInvitationTimeoutMs = 30001;

// Main queue only.
struct Module {
    std::shared_ptr<Conversation> current;
    std::function<std::unique_ptr<CallCard>()> cardFactory;
    std::unique_ptr<CallCard> controller;
    bool shuttingDown = false;
};

// Allocated once and not destroyed, so no destructor ends a running call at process exit; Shutdown
// has to do that.
Module& TheModule() {
    static auto* module = new Module();
    return *module;
}

std::atomic<std::uint64_t> nextCall{1};

const std::shared_ptr<spdlog::logger>& CameraCallLog() { return common::Logger::GetCoreLogger(); }

CallCard* Controller() {
    Module& module = TheModule();
    if (!module.controller && module.cardFactory) module.controller = module.cardFactory();
    return module.controller.get();
}

void TickCard() {
    if (CallCard* card = TheModule().controller.get()) card->Tick();
}

void Alert(const std::string& text) {
    if (CallCard* card = Controller()) card->Alert(text);
}

// Callers set cameraOn first, since this returns early while it is off, as for a received call not
// yet accepted. Success is read back by asking whether the preview runs; on failure
// CameraUnavailable switches the camera off again.
void StartLocalCamera() {
    const std::shared_ptr<Conversation>& conversation = TheModule().current;
    if (!conversation || !conversation->cameraOn.load()) return;
    media::StartCameraPreview({}, media::LoadSavedDevices().cameraId);
    if (!media::CameraPreviewRunning()) conversation->CameraUnavailable(media::CameraStartFailure());
}

// Mixes clock, process id and counter so that two calls in one millisecond still differ: with pid
// 5, counters 1 and 2 give the low parts 80 ^ 1 = 81 and 80 ^ 2 = 82.
std::uint64_t NewSession() {
    const std::uint64_t pid = static_cast<std::uint64_t>(static_cast<std::int64_t>(::getpid()));
    return (NowMs() << 20) ^ (pid << 4) ^ nextCall.fetch_add(1);
}

void Finish(const std::string& message, bool tellPeer) {
    const std::shared_ptr<Conversation> conversation = std::exchange(TheModule().current, nullptr);
    if (conversation) {
        conversation->active.store(false);
        if (tellPeer) conversation->Send(conversation->consent.state == ConsentState::Ringing ? Kind::Decline : Kind::End);
        {
            // The receive thread holds this lock while it uses the conversation, so once it is
            // taken no media call is under way and later fragments find no conversation. It is
            // released before Teardown, which waits for threads.
            const MutexLock lock(conversation->endpoint->lock);
            conversation->endpoint->conversation.reset();
            conversation->endpoint->assembly.Reset();
        }
        media::StopCameraPreview();
        conversation->Teardown();
        // Cleared after Teardown has joined the loops, so Busy stays true while they still run.
        media::MediaGate::Instance().cameraCallActive.store(false);
    }
    SetCallPresent(false);
    if (CallCard* card = TheModule().controller.get()) card->Finish();
    SetPanelWindowNumber(0);
    RebuildCaptureContentFilter();
    if (!message.empty()) CameraCallLog()->info("[CAMERA] {}", message);
}

// A local invitation shows the alert; a received one is answered.
void Refuse(const Event& event, bool local) {
    if (local) {
        Alert("Finish the current camera call or meeting first.");
    } else {
        // The reply carries the refused invitation's session, not the running call's, because the
        // inviter's HandleAnswer drops a session that is not its own.
        event.endpoint->Queue(ControlHeader(Kind::AlreadyInCall, event.header.session), nullptr);
    }
}

bool SomethingElseRuns() {
    const media::MediaGate& gate = media::MediaGate::Instance();
    return hostcall::CallRegistry::Instance().HostMeetingActive() || g_mediaConversationViewer.load() != 0 ||
           gate.cameraOn.load() || gate.microphoneOn.load();
}

void HandleInvitation(const Event& event, bool local) {
    Module& module = TheModule();
    const std::shared_ptr<Endpoint>& endpoint = event.endpoint;
    if (module.current && module.current->endpoint != endpoint) return Refuse(event, local);
    if (module.current) {
        if (local) {
            if (CallCard* card = Controller()) card->Show();
        } else if (event.header.session != module.current->consent.session) {
            // A repeat of the invitation already being handled has the same session and is
            // ignored; another session on this connection is refused.
            Refuse(event, false);
        }
        return;
    }
    media::MediaGate& gate = media::MediaGate::Instance();
    bool idle = false;
    // The exchange both tests and claims the gate, so it comes last: a refusal because something
    // else runs leaves the gate untouched. From here on a failing path has to give the flag back.
    if (SomethingElseRuns() || !gate.cameraCallActive.compare_exchange_strong(idle, true)) return Refuse(event, local);
    Controller();
    if (endpoint->isHost && !InstallMouseTap()) {
        gate.cameraCallActive.store(false);
        if (!local) endpoint->Queue(ControlHeader(Kind::Unavailable, event.header.session), nullptr);
        CameraCallLog()->warn("[CAMERA] Cannot ignore remote mouse input; Accessibility permission is required.");
        return;
    }
    Consent consent = local ? Consent{NewSession(), ConsentState::Calling, true}
                            : Consent{event.header.session, ConsentState::Ringing, false};
    if (consent.session == 0) consent.session = nextCall.fetch_add(1);
    try {
        module.current = std::make_shared<Conversation>(endpoint, consent);
    } catch (const std::system_error& error) {
        // `current` is still null here, so Finish would skip the gate; it is released by hand.
        gate.cameraCallActive.store(false);
        CameraCallLog()->error("[CAMERA] No thread for the camera call ({}).", error.what());
        return;
    }
    {
        const MutexLock lock(endpoint->lock);
        endpoint->conversation = module.current;
        endpoint->assembly.Reset();
        endpoint->needKeyframe = true;
    }
    SetCallPresent(true);
    if (CallCard* card = Controller()) card->ResetVolume();
    try {
        module.current->Start();
    } catch (const std::system_error& error) {
        CameraCallLog()->error("[CAMERA] No thread for the camera call ({}).", error.what());
        Finish({}, false);
        return;
    }
    StartLocalCamera();
    if (local) module.current->Send(Kind::Invite);
    if (CallCard* card = Controller()) card->Show();
}

void PeerMediaState(Conversation& conversation, std::uint32_t flags) {
    if (!conversation.active.load()) return;
    const bool camera = (flags & kCameraOnFlag) != 0;
    const bool microphone = (flags & kMicrophoneOnFlag) != 0;
    conversation.peerCameraOn.store(camera);
    conversation.peerMicOn.store(microphone);
    conversation.call.SetDeviceState(Conversation::kPeer, microphone, camera);
    if (camera) return;
    {
        // peerCameraOn went false before this lock is taken, so ReceiveMedia drops video that
        // comes after the reset. Nothing new can then reach the decoder before ForgetPeerPicture
        // clears it, and the peer's next picture has to start from a keyframe.
        const MutexLock lock(conversation.endpoint->lock);
        conversation.endpoint->assembly.Reset();
        conversation.endpoint->needKeyframe = true;
    }
    conversation.ForgetPeerPicture();
}

// Acts on the inviting end alone, and once. The call becomes active before SendState, which sends
// nothing otherwise; the keyframe is what the peer's receiver waits for before it decodes.
void PeerAccepted(Conversation& conversation) {
    if (conversation.consent.state != ConsentState::Calling) return;
    conversation.consent.state = ConsentState::Accepted;
    conversation.active.store(true);
    camera::CameraBroadcaster::Instance().RequestKeyframe();
    conversation.SendState();
}

// A late End or Decline from an earlier call carries an old session and cannot touch this one. The
// local pointer keeps the conversation alive after Finish drops the module's.
void HandleAnswer(const Event& event) {
    const std::shared_ptr<Conversation> conversation = TheModule().current;
    if (!conversation || conversation->endpoint != event.endpoint ||
        conversation->consent.session != event.header.session) {
        return;
    }
    const auto ending = [](const char* text, bool alert) {
        // The call ends before the modal alert, so it does not stay open until the user dismisses
        // the alert.
        Finish(text, false);
        if (alert) Alert(text);
    };
    switch (static_cast<Kind>(event.header.kind)) {
        case Kind::MediaState: PeerMediaState(*conversation, event.header.flags); break;
        case Kind::Accept: PeerAccepted(*conversation); break;
        case Kind::KeyframeRequest:
            if (conversation->active.load()) camera::CameraBroadcaster::Instance().RequestKeyframe();
            break;
        case Kind::Decline: ending("The camera invitation was declined.", true); break;
        case Kind::End: ending("Camera call ended.", false); break;
        case Kind::AlreadyInCall: ending("The other person is already in a call.", true); break;
        case Kind::Unavailable: ending("Camera calls are unavailable on the remote PC.", true); break;
        default: break;
    }
    TickCard();
}

}  // namespace

void HandleEvent(const Event& event) {
    Module& module = TheModule();
    if (module.shuttingDown) return;
    // Has to precede the `closed` test: Close raises that flag before posting this event, so the
    // test would swallow it.
    if (event.close) {
        if (module.current && module.current->endpoint == event.endpoint) Finish("Remote connection ended.", false);
        return;
    }
    if (event.endpoint->closed.load()) return;
    if (event.invite || event.header.Is(Kind::Invite)) return HandleInvitation(event, event.invite);
    HandleAnswer(event);
}

void SetCardFactory(std::function<std::unique_ptr<CallCard>()> factory) {
    TheModule().cardFactory = std::move(factory);
}

std::optional<CallSnapshot> CurrentCall() {
    const std::shared_ptr<Conversation>& c = TheModule().current;
    if (!c) return std::nullopt;
    return CallSnapshot{.session = c->consent.session,
                        .connectionId = c->endpoint->connectionId,
                        .peerName = c->endpoint->peerName,
                        .state = c->consent.state,
                        .active = c->active.load(),
                        .cameraOn = c->cameraOn.load(),
                        .micOn = c->micOn.load(),
                        .cameraFailed = c->cameraFailed.load(),
                        .cameraProblem = c->CameraProblem(),
                        .micFailed = c->micFailed.load(),
                        .peerCameraOn = c->peerCameraOn.load(),
                        .voiceMuted = c->voiceMuted,
                        .createdMs = c->createdMs};
}

bool WithPeerPicture(const call::FrameVisitor& visitor) {
    const std::shared_ptr<Conversation>& c = TheModule().current;
    bool shown = false;
    if (c) {
        c->call.WithFrame(Conversation::kPeer, [&](int width, int height, const std::uint8_t* pixels) {
            shown = true;
            visitor(width, height, pixels);
        });
    }
    return shown;
}

bool TickCall() {
    const std::shared_ptr<Conversation> c = TheModule().current;
    if (!c) return false;
    if (!c->active.load() && NowMs() - c->createdMs >= kInvitationTimeoutMs) {
        Finish("Camera invitation timed out.", true);
        return false;
    }
    // CameraUnavailable turns the camera off without stopping the capture; a preview left running
    // that way is stopped here.
    if (!c->cameraOn.load() && media::CameraPreviewRunning()) media::StopCameraPreview();
    return true;
}

void AcceptCall() {
    const std::shared_ptr<Conversation> c = TheModule().current;
    if (!c || c->consent.state != ConsentState::Ringing) return;
    c->consent.state = ConsentState::Accepted;
    c->cameraOn.store(true);
    c->active.store(true);
    media::MediaGate::Instance().cameraOn.store(true);
    // Accept goes out before anything that may report device state. The inviting end ignores
    // MediaState until Accept has made its call active, and StartLocalCamera can already send one
    // when the camera fails.
    c->Send(Kind::Accept);
    StartLocalCamera();
    c->SendState();
}

void ToggleCamera() {
    const std::shared_ptr<Conversation> c = TheModule().current;
    if (!c || c->consent.state == ConsentState::Ringing) return;
    const bool on = !c->cameraOn.load();
    // Set before StartLocalCamera, which does nothing while the flag is off. The old failure is
    // cleared first too, so that a new one from this start remains visible.
    c->cameraOn.store(on);
    c->cameraFailed.store(false);
    CameraCallLog()->info("[CAMERA] Local camera toggled {}.", on ? "ON" : "OFF");
    media::MediaGate::Instance().cameraOn.store(on);
    if (on) {
        StartLocalCamera();
        camera::CameraBroadcaster::Instance().RequestKeyframe();
    } else {
        media::StopCameraPreview();
    }
    c->SendState();
}

void ToggleMicrophone() {
    const std::shared_ptr<Conversation> c = TheModule().current;
    if (!c || !c->active.load()) return;
    const bool on = !c->micOn.load();
    c->micOn.store(on);
    c->micFailed.store(false);
    media::MediaGate::Instance().microphoneOn.store(on);
    c->SendState();
}

void TogglePeerVoice() {
    const std::shared_ptr<Conversation> c = TheModule().current;
    if (!c) return;
    c->voiceMuted = !c->voiceMuted;
    vieweraudio::Player::MicInstance().SetStreamMuted(c->voiceKey, Conversation::kPeer, c->voiceMuted);
}

void SetPeerVolume(float volume) {
    const std::shared_ptr<Conversation> c = TheModule().current;
    if (c) vieweraudio::Player::MicInstance().SetStreamVolume(c->voiceKey, Conversation::kPeer, volume);
}

void EndCall() {
    if (TheModule().current) Finish("Camera call ended.", true);
}

bool Busy() { return media::MediaGate::Instance().cameraCallActive.load(); }

// The flag goes up first, so events still waiting on the main queue are ignored. Finish leaves the
// mouse tap installed between calls; it is removed here.
void Shutdown() {
    TheModule().shuttingDown = true;
    Finish("Application closing.", true);
    RemoveMouseTap();
}

}  // namespace vorlyn::remotecamera
