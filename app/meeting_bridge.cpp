/*
 * Moves the call registry's requests onto the main thread, the only one that touches g_target,
 * which is why the pointer needs no lock. Prepare waits for its answer, while Cancel and Finish
 * post their work and return.
 */
#include "app/meeting_bridge.h"

#include "calls/registry/meeting_bridge.h"
#include "foundation/logger.h"
#include "platform/main_queue.h"
#include "platform/ui/main_thread_call.h"

namespace vorlyn::app {

namespace {

// Touched on the main thread only.
MeetingBridgeTarget* g_target = nullptr;

bool Prepare(std::uint64_t token, bool video, std::chrono::milliseconds timeout) {
    bool prepared = false;
    const bool ran = platform::ui::RunOnMainThreadAndWait(
        [&] { prepared = g_target != nullptr && g_target->PrepareIncomingDirectCall(token, video); }, timeout);
    if (!ran) {
        common::Logger::GetCoreLogger()->warn(
            "[CALL] The application did not take the incoming call within {} ms - releasing it.", timeout.count());
    }
    // False means either that the wait ran out or that the target was absent or declined; only the
    // first is logged above.
    return ran && prepared;
}

void Cancel(std::uint64_t token) {
    // The token is captured by value because the work can outlive this call. g_target is read when
    // the work runs, so a target removed in the meantime is skipped.
    platform::MainQueue::Instance().Post([token] {
        if (g_target != nullptr) g_target->CancelIncomingDirectCall(token);
    });
}

void Finish(std::uint64_t sessionId) {
    platform::MainQueue::Instance().Post([sessionId] {
        if (g_target != nullptr) g_target->FinishOutgoingCall(sessionId);
    });
}

}  // namespace

void InstallMeetingBridge(std::chrono::milliseconds timeout) {
    meetingbridge::Install({
        .prepareIncomingDirectCall = [timeout](std::uint64_t token, bool video) { return Prepare(token, video, timeout); },
        .cancelIncomingDirectCall = Cancel,
        .finishOutgoingCall = Finish,
    });
}

void SetMeetingBridgeTarget(MeetingBridgeTarget* target) { g_target = target; }

}  // namespace vorlyn::app
