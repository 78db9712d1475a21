/*
 * Runs a viewer session's camera call and mouse clicks on request of signals, and reports how the
 * call goes. The signal handlers only raise counters; Poll works them off on the owner's thread,
 * so no handler touches the session or the call. Poll first adopts a session, then sends clicks,
 * takes at most one call step, ticks the call and looks at it. Look comes last so that its reports
 * include what the step and the tick changed.
 */
#include "tools/lan_peer/camera_call_follow.h"

#include <signal.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "calls/camera/camera_call_clock.h"
#include "calls/cameracall/call_card.h"
#include "calls/cameracall/camera_call.h"
#include "calls/hostsend/host_call_media.h"
#include "host/session/stream/input_messages.h"
#include "tools/lan_peer/peer_process.h"
#include "viewer/call_roster_apply.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::lanpeer {

namespace {

constexpr std::uint64_t kTickMs = 100;

// Atomic because a handler can interrupt Poll at any point. Step requests only grow and are
// compared with stepsTaken, while click requests are counted down as they are served.
std::atomic<int> g_stepRequests{0};
std::atomic<int> g_clickRequests{0};

void OnStep(int) { g_stepRequests.fetch_add(1); }
void OnClick(int) { g_clickRequests.fetch_add(1); }

}  // namespace

struct CameraCallFollow::State {
    bool invite = false;
    std::optional<HostClick> click;
    std::shared_ptr<ViewerSession> session;
    bool offered = false;
    int invitations = 0;
    int stepsTaken = 0;
    int clicksSent = 0;
    std::uint64_t lastTickMs = 0;
    // The current call's reports so far.
    bool inCall = false;
    // These flags latch, so each event is reported once per call; Look clears them together with
    // inCall when the call is gone, which readies them for the next one.
    bool active = false;
    bool microphone = false;
    bool peerFrame = false;

    void Invite() {
        remotecamera::Invite(session->RemoteCamera());
        Report("camera-call invited " + std::to_string(++invitations));
    }

    // A left press and release at the host's pixel, as the canvas sends them: positions are fractions of the
    // picture, taken at the pixel's centre.
    void SendClick() {
        // With a width of 100, x = 0 gives 0.005 and x = 99 gives 0.995, so the fraction stays
        // strictly between 0 and 1.
        const stream::PointerPosition at = stream::PointerFromFractions((click->x + 0.5) / click->width,
                                                                        (click->y + 0.5) / click->height);
        const std::uint64_t param = stream::PointerParam(at);
        // The chain stops at the first packet that fails, and the click is counted and reported
        // only when all three were sent.
        const bool sent = session->SendPacket({.message = stream::kMessageMouseMove, .lParam = param}) &&
                          session->SendPacket({.message = stream::kMessageLeftButtonDown,
                                               .wParam = stream::kButtonLeft,
                                               .lParam = param}) &&
                          session->SendPacket({.message = stream::kMessageLeftButtonUp, .lParam = param});
        if (sent) Report("click sent " + std::to_string(++clicksSent));
    }

    // The tick the card would run; a waiting invitation of this end is left to the host until the grace is over.
    void Tick() {
        const std::uint64_t now = remotecamera::NowMs();
        if (now - lastTickMs < kTickMs) return;
        lastTickMs = now;
        const std::optional<remotecamera::CallSnapshot> call = remotecamera::CurrentCall();
        if (!call) return;
        const bool waiting = !call->active && call->state == remotecamera::ConsentState::Calling;
        // An invitation created at 1000 ms gets its first tick from here at 33000 ms; a call that
        // is active or in another state is ticked at every interval.
        if (!waiting || now - call->createdMs >= static_cast<std::uint64_t>(kOwnTimeoutGrace.count())) {
            remotecamera::TickCall();
        }
    }

    void Look() {
        const std::optional<remotecamera::CallSnapshot> call = remotecamera::CurrentCall();
        if (!call) {
            // inCall is set as soon as a call exists, so an invitation that never became active is
            // reported as ended too, but nothing is reported before the first call.
            if (inCall) Report("camera-call ended");
            inCall = active = microphone = peerFrame = false;
            return;
        }
        inCall = true;
        if (call->active && !active) {
            active = true;
            Report("camera-call active");
            // A toggle must run once per call, which setting `active` above ensures.
            remotecamera::ToggleMicrophone();
        }
        // Asks for the call anew because `call` was taken before the toggle and would still show
        // the old microphone state.
        if (active && !microphone && remotecamera::CurrentCall()->micOn) {
            microphone = true;
            Report("camera-call microphone on");
        }
        if (active && !peerFrame) {
            remotecamera::WithPeerPicture([this](int width, int height, const std::uint8_t*) {
                peerFrame = true;
                Report("camera-call peer frame " + std::to_string(width) + " " + std::to_string(height));
            });
        }
    }
};

CameraCallFollow::CameraCallFollow(const CameraCallOptions& options) : state_(std::make_unique<State>()) {
    state_->invite = options.invite;
    state_->click = options.click;
    if (options.invite) {
        HandleSignal(SIGUSR1, OnStep);
        // Once per process, as the application does at start-up: camera pictures reach the call's sender.
        static std::once_flag installed;
        std::call_once(installed, [] { hostcall::InstallHostCallMedia(g_localParticipantId); });
    }
    if (options.click) HandleSignal(SIGUSR2, OnClick);
}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
CameraCallFollow::~CameraCallFollow() = default;

void CameraCallFollow::Poll() {
    State& state = *state_;
    // The first listed session is kept for the rest of this object's life, even once it is no
    // longer listed.
    if (!state.session) {
        const auto sessions = ViewerSessionsSnapshot();
        if (sessions.empty()) return;
        state.session = sessions.front();
    }
    // Serves every waiting click in one Poll, including those requested before a session was
    // there. Handlers only add, so the count cannot fall below zero.
    while (state.click && g_clickRequests.load() > 0) {
        g_clickRequests.fetch_sub(1);
        state.SendClick();
    }
    if (!state.invite) return;
    if (!state.offered) {
        if (!state.session->remoteCameraAvailable.load()) return;
        state.offered = true;
        Report("camera-call offered");
        // Drops the steps requested before the offer; otherwise an early signal would end the
        // first invitation right after it was made.
        state.stepsTaken = g_stepRequests.load();
        state.Invite();
    }
    // One step per Poll: two signals during a call end it now and invite again on the next Poll,
    // if the call is gone by then.
    if (g_stepRequests.load() > state.stepsTaken) {
        ++state.stepsTaken;
        if (remotecamera::CurrentCall()) {
            remotecamera::EndCall();
        } else {
            state.Invite();
        }
    }
    state.Tick();
    state.Look();
}

}  // namespace vorlyn::lanpeer
