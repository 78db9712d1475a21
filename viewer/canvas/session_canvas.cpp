/*
 * Keeps two tables keyed by session id, one owning the canvas views and one owning the connect
 * splashes, and mirrors raw pointers to them in the installed tab host's maps. The hooks set by
 * InstallSessionCanvasHooks drive it: attaching builds a canvas and, unless the session joins a
 * conversation, a splash; a picture reset can show the splash again; detaching takes both down.
 * One shared repeating timer runs ConnectSplashTick over the splashes, starting with the first and
 * stopping after the last. Entries leave the host's maps before the views they point to are
 * destroyed.
 */
#include "calls/supportchat/viewer_support_chat.h"
#include "viewer/canvas/session_canvas.h"

#include <chrono>
#include <map>
#include <vector>

#include "foundation/logger.h"
#include "platform/clock.h"
#include "platform/ui/timer.h"
#include "viewer/canvas/recovery_overlay_view.h"
#include "viewer/canvas/remote_desktop_canvas_view.h"
#include "viewer/canvas/session_tab_host.h"
#include "viewer/session_seams.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::viewer {

namespace {

constexpr auto kSplashTick = std::chrono::milliseconds(50);

struct Splash {
    double startedAt = 0;
    // Limits one splash to a single keyframe request, however many ticks follow.
    bool keyframeRequested = false;
    std::unique_ptr<VyRecoveryOverlayView> overlay;
};

// Main thread only; heap objects never destroyed, as views may be touched during exit.
struct CanvasState {
    std::map<std::uint64_t, std::unique_ptr<RemoteDesktopCanvasView>> canvases;
    std::map<std::uint64_t, Splash> splashes;
    std::unique_ptr<platform::ui::Timer> splashTimer;
    // Empty means the steady clock; see Now().
    std::function<double()> clock;
};

CanvasState& State() {
    static auto* const state = new CanvasState;
    return *state;
}

double Now() {
    const CanvasState& state = State();
    return state.clock ? state.clock() : platform::SteadyNanoseconds() / 1e9;
}

std::shared_ptr<spdlog::logger> Log() { return common::Logger::GetCoreLogger(); }

}  // namespace

void SetSplashClock(std::function<double()> clock) { State().clock = std::move(clock); }

RemoteDesktopCanvasView* AttachViewerCanvasForSession(const std::shared_ptr<ViewerSession>& session) {
    SessionTabHost* host = InstalledSessionTabHost();
    if (host == nullptr || !session) return nullptr;
    auto canvas = std::make_unique<RemoteDesktopCanvasView>();
    canvas->SetFrame(host->Root().Bounds());
    // The session must be set before ConnectRenderer, which takes no argument and works on the
    // session the canvas already has.
    canvas->SetSession(session);
    canvas->ConnectRenderer();
    canvas->SetHidden(true);
    RemoteDesktopCanvasView* view = canvas.get();
    // The canvas has to be in the host's table and under the root view before ShowTab, whose
    // layout pass sizes and unhides it.
    host->Canvases()[session->id] = view;
    host->Root().AddSubview(*view);
    State().canvases[session->id] = std::move(canvas);
    session->canvasAttached.store(true);
    host->ShowTab(session->id);
    host->BringWindowToFront();
    return view;
}

void DetachViewerCanvasForSession(std::uint64_t sessionId) {
    SessionTabHost* host = InstalledSessionTabHost();
    if (host == nullptr) return;
    // The tab closes for good: its support chat goes with it.
    supportchat::viewer::Forget(sessionId);
    if (host->ChatOpenFor() == sessionId) host->SetChatOpenFor(0);
    EndConnectSplash(sessionId);
    CanvasState& state = State();
    if (const auto found = state.canvases.find(sessionId); found != state.canvases.end()) {
        // The canvas holds its session weakly, so the session may already be gone when the tab
        // closes.
        if (const std::shared_ptr<ViewerSession> session = found->second->Session()) session->canvasAttached.store(false);
        found->second->SetSession(nullptr);
        found->second->RemoveFromSuperview();
        host->Canvases().erase(sessionId);
        state.canvases.erase(found);
    }
    if (host->ActiveTabId() == sessionId) {
        // ShowTab lays the window out itself, so an explicit Relayout is needed only when another
        // tab stays active.
        host->ShowTab(0);
    } else {
        host->Relayout();
    }
}

RemoteDesktopCanvasView* CanvasForSession(std::uint64_t sessionId) {
    const auto found = State().canvases.find(sessionId);
    return found == State().canvases.end() ? nullptr : found->second.get();
}

void ShowConnectSplash(std::uint64_t sessionId) {
    SessionTabHost* host = InstalledSessionTabHost();
    CanvasState& state = State();
    // A splash that is already up keeps its start time, so repeated picture resets do not push
    // back the 3 s and 20 s limits. A recovery overlay already covers the session and takes
    // precedence.
    if (host == nullptr || state.splashes.contains(sessionId) || host->RecoveryOverlays().contains(sessionId)) return;
    Splash splash{.startedAt = Now(), .keyframeRequested = false,
                  .overlay = std::make_unique<VyRecoveryOverlayView>()};
    VyRecoveryOverlayView& overlay = *splash.overlay;
    overlay.SetSplash(true);
    overlay.SetTitle("VorlYn-Remote");
    overlay.SetDetail(kSplashPreparing);
    overlay.SetBusy(true);
    overlay.SetHidden(true);
    host->SplashOverlays()[sessionId] = &overlay;
    host->Root().AddSubview(overlay);
    // Moving the Splash moves only the owning pointer; the overlay stays at the address the host's
    // table received above.
    state.splashes.emplace(sessionId, std::move(splash));
    if (!state.splashTimer) state.splashTimer = std::make_unique<platform::ui::Timer>(kSplashTick, true, ConnectSplashTick);
    if (!state.splashTimer->IsActive()) state.splashTimer->Start();
    host->Relayout();
    Log()->info("[SPLASH] Session {}: connect cover waits for a complete native presentation.", sessionId);
}

void EndConnectSplash(std::uint64_t sessionId) {
    CanvasState& state = State();
    const auto found = state.splashes.find(sessionId);
    if (found != state.splashes.end()) {
        if (SessionTabHost* host = InstalledSessionTabHost()) host->SplashOverlays().erase(sessionId);
        found->second.overlay->RemoveFromSuperview();
        state.splashes.erase(found);
    }
    // Stopped, not destroyed: this may run inside the timer's own tick.
    if (state.splashes.empty() && state.splashTimer) state.splashTimer->Stop();
}

VyRecoveryOverlayView* SplashForSession(std::uint64_t sessionId) {
    const auto found = State().splashes.find(sessionId);
    return found == State().splashes.end() ? nullptr : found->second.overlay.get();
}

bool SplashTimerRunning() { return State().splashTimer && State().splashTimer->IsActive(); }

// The checks run in order of finality: a session that is gone or stopped ends its splash, a failed
// presentation leaves a final message, a presented picture ends the splash, and only then do the
// time limits count. A splash started at 10.0 s asks for a keyframe on the first tick after 13.0 s
// and gives up after 30.0 s.
void ConnectSplashTick() {
    CanvasState& state = State();
    const double now = Now();
    if (state.splashes.empty()) return;
    // EndConnectSplash erases from the map being walked, so the ids are collected first and ended
    // after the loop.
    std::vector<std::uint64_t> ending;
    for (auto& [id, splash] : state.splashes) {
        const std::shared_ptr<ViewerSession> session = ViewerSessionById(id);
        VyRecoveryOverlayView& overlay = *splash.overlay;
        if (!session || !session->running.load()) {
            ending.push_back(id);
            continue;
        }
        if (session->presentationStopped.load()) {
            overlay.SetDetail(kSplashCouldNotRecover);
            overlay.SetBusy(false);
            continue;
        }
        if (session->renderer && session->renderer->Picture().presented) {
            ending.push_back(id);
            continue;
        }
        const double elapsed = now - splash.startedAt;
        if (elapsed > kSplashKeyframeAfterSeconds && !splash.keyframeRequested) {
            splash.keyframeRequested = true;
            session->PostKeyframeRequest();
        }
        // Giving up only changes the text. The splash stays in the table, and a picture presented
        // later still ends it.
        if (elapsed > kSplashGiveUpAfterSeconds) {
            overlay.SetDetail(kSplashNotReady);
            overlay.SetBusy(false);
        }
    }
    for (const std::uint64_t id : ending) EndConnectSplash(id);
}

void InstallSessionCanvasHooks() {
    SetCanvasHooks(
        [](const std::shared_ptr<ViewerSession>& session) {
            if (AttachViewerCanvasForSession(session) != nullptr && !session->joinsConversation) {
                ShowConnectSplash(session->id);
            }
        },
        DetachViewerCanvasForSession);
    SetPictureResetHook([](std::uint64_t id) {
        // A reset can arrive for a session that has already ended or is stopping; it gets no new
        // splash.
        const std::shared_ptr<ViewerSession> session = ViewerSessionById(id);
        if (session && session->running.load() && !session->joinsConversation) ShowConnectSplash(id);
    });
    SetCursorShapeHook([](std::uint64_t id, const std::vector<std::uint8_t>& shape) {
        if (RemoteDesktopCanvasView* canvas = CanvasForSession(id)) canvas->ProcessCursorPacket(shape);
    });
}

}  // namespace vorlyn::viewer
