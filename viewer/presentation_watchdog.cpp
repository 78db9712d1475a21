#include "viewer/presentation_watchdog.h"

#include <thread>

#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "platform/clock.h"
#include "viewer/session_seams.h"

namespace vorlyn {

namespace {

constexpr std::int64_t kArbitrationIntervalMs = 50;
constexpr std::int64_t kHeldKeyframeIntervalMs = 1000;
// With nothing to present and no tile held the watchdog sleeps until the renderer has something new; this bounds
// how late it notices a stop.
constexpr auto kIdleWait = std::chrono::milliseconds(100);

}  // namespace

void RunPresentationWatchdog(const std::shared_ptr<ViewerSession>& session, PresentationWatchdogSeams seams) {
    const auto now = [&seams] {
        return seams.nowMs ? seams.nowMs() : platform::SteadyNanoseconds() / 1'000'000;
    };
    const auto presenter = [&seams] { return seams.presenter ? seams.presenter() : kNobodyPresents; };
    std::int64_t lastArbitration = now();
    std::int64_t lastRequest = 0;
    bool stopped = false;
    while (g_appRunning.load() && session->running.load()) {
        ClientD3D11Renderer* renderer = session->renderer.get();
        bool presented = false;
        if (renderer != nullptr) {
            presented = renderer->PresentLatestFrame();
            if (renderer->PresentationFailed() || session->presentationStopped.load()) {
                stopped = true;
                break;
            }
        } else if (session->presentationStopped.load()) {
            stopped = true;
            break;
        }
        const std::int64_t t = now();
        // In a conversation the desktop is arbitrated only while the host presents its own screen.
        const bool arbitrate =
            t - lastArbitration >= kArbitrationIntervalMs && (!session->joinsConversation || presenter() == 0);
        if (arbitrate && renderer != nullptr) {
            if (renderer->AnyHeld()) renderer->ArbitrateAllTiles(true);
            if (t - lastRequest >= kHeldKeyframeIntervalMs && renderer->TakeHoldTimedOut()) {
                common::Logger::GetCoreLogger()->warn(
                    "[VIEWER] {} tile(s) held on a stopped video plane (owed gen {}, presented {}) -- requesting a "
                    "keyframe.",
                    renderer->HeldTileCount(), renderer->OwedGeneration(), renderer->LastArbitratedVideoGeneration());
                session->PostKeyframeRequest();
                lastRequest = t;
            }
        }
        if (arbitrate) lastArbitration = t;
        if (presented) continue;  // a newer picture may have come meanwhile
        if (renderer == nullptr) {
            std::this_thread::sleep_for(seams.tick);
        } else {
            // A picture raised since the last wait ends it at once, also one that came after this round's attempt.
            const bool waiting = renderer->AnyHeld() || renderer->Dirty();
            renderer->WaitForPresentation(waiting ? seams.tick : kIdleWait);
        }
    }
    if (!stopped) return;
    session->presentationStopped.store(true);
    if (!session->joinsConversation) NotifyViewerPictureReset(session->id);
}

}  // namespace vorlyn
