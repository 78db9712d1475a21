/*
 * Carries out the direct calls' requests by passing them to objects and functions that serve the
 * whole process: the host's call registry, the screen sharer, the main queue and the connect path.
 * The adapter keeps no state of its own, so each call looks its target up again. Only dialling
 * does more than forward: it fills in the values for the next dial and then starts a thread.
 */
#include "app/call_services.h"

#include <system_error>
#include <thread>
#include <utility>

#include "calls/registry/call_registry.h"
#include "calls/share/screen_sharer.h"
#include "foundation/logger.h"
#include "host/session/stream/control_packets.h"
#include "net/connect/dial_intent.h"
#include "net/connect/dial_target.h"
#include "net/connect/ui_hooks.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "viewer/session_start.h"

namespace vorlyn::app {

namespace {

hostcall::CallRegistry& HostRegistry() { return hostcall::CallRegistry::Instance(); }

}  // namespace

void ApplicationCallServices::SetOutgoingCallBusy(bool busy) { HostRegistry().SetOutgoingCallBusy(busy); }

std::uint64_t ApplicationCallServices::CurrentDirectCallToken() { return HostRegistry().CurrentDirectCallToken(); }

call::ConversationKind ApplicationCallServices::RegistryKind() { return HostRegistry().Kind(); }

bool ApplicationCallServices::ConfigureDirectCall(std::uint64_t token, std::string hostName, bool mic, bool camera) {
    return HostRegistry().ConfigureDirectCall(token, std::move(hostName), mic, camera);
}

void ApplicationCallServices::SetDirectCallHostPresenting(std::uint64_t token, bool on) {
    HostRegistry().SetDirectCallHostPresenting(token, on);
}

void ApplicationCallServices::SetDirectCallShareAllowed(std::uint64_t token, std::uint16_t participant, bool allow,
                                                        std::uint16_t requestSeq) {
    HostRegistry().SetDirectCallShareAllowed(token, participant, allow, requestSeq);
}

std::vector<std::shared_ptr<ViewerSession>> ApplicationCallServices::PendingCallSessions() {
    // The qualifier selects the free function in the outer namespace; without it the name would
    // find this member and recurse without end.
    return vorlyn::PendingCallSessions();
}

void ApplicationCallServices::QueueShareRequest(ViewerSession& session, bool present) {
    session.QueueCallPacket(stream::ScreenShareRequest(present));
}

void ApplicationCallServices::StartScreenShare(ShareSend send, ShareReady ready, ShareStopped stopped) {
    share::ScreenSharer::Instance().Start(std::move(send), std::move(ready), std::move(stopped));
}

bool ApplicationCallServices::ScreenShareRunning() { return share::ScreenSharer::Instance().Running(); }

void ApplicationCallServices::DialOnThread(const std::string& target) {
    // The target and the cleared password values are stored before the thread starts, so the dial
    // finds them in place.
    SetPendingConnectTarget(target);
    SetNextDialPassword({});
    SetNextDialPasswordTyped(false);
    try {
        // The lambda copies the target because the detached thread can outlive the caller's
        // string.
        std::thread([target] { DialTarget(target); }).detach();
    } catch (const std::system_error& error) {
        common::Logger::GetCoreLogger()->error("[CALL] Cannot start dialling {}: {}", target, error.what());
        // If the thread cannot be created, no dial runs to report an outcome, so the failed phase
        // is posted from here.
        PostConnectPhase(ConnectPhase::kFailed, "The connection could not be started.");
    }
}

void ApplicationCallServices::PostToMainThread(std::function<void()> block) {
    platform::MainQueue::Instance().Post(std::move(block));
}

std::uint64_t ApplicationCallServices::SteadyNowMs() { return platform::SteadyMilliseconds(); }

}  // namespace vorlyn::app
