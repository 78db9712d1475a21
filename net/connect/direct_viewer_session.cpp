#include "net/connect/direct_viewer_session.h"

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "calls/registry/call_registry.h"
#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "managed/managed_access.h"
#include "net/app_running.h"
#include "net/connect/dial_generation.h"
#include "net/connect/dialled_id.h"
#include "net/mac_socket.h"
#include "net/viewer_handshake.h"
#include "viewer/dial_intent.h"
#include "viewer/receive_loop.h"
#include "viewer/ui_hooks.h"
#include "viewer/viewer_session.h"

namespace vorlyn {

namespace {

constexpr int kRelayVerifyTimeoutMs = 15000;
constexpr std::uint32_t kCallKindMeetingRemote = 3;

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The application is ending, or the user cancelled the call this dial was for.
bool DialAbandoned() {
    return !g_appRunning.load() || (g_nextDialCall.load() != 0 && g_callDialCancelled.load());
}

// The route as it was when it came in.
struct RouteClaim {
    std::string pendingTarget;
    std::string expectedText;
    std::uint64_t dial = 0;
    std::uint32_t dialledId = 0;
    bool meetingJoin = false;
};

// Moves the dial intent into the session, once per dial; g_pendingTargetMutex is held. False when
// the user cancelled the outgoing call meanwhile.
bool TakeDialIntent(ViewerSession& session, const RouteClaim& claim) {
    ConsumeDialLocked(claim.dial);
    const std::uint32_t callKind = g_nextDialCall.exchange(0);
    if (callKind != 0 && g_callDialCancelled.exchange(false)) {
        hostcall::CallRegistry::Instance().SetOutgoingCallBusy(g_mediaConversationViewer.load() != 0);
        return false;
    }
    session.directCall = callKind == 1 || callKind == 2;
    session.videoCall = callKind == 2;
    session.meetingRoomRemote = callKind == kCallKindMeetingRemote;
    session.linkedCall = g_nextLinkedCall.exchange(0);
    session.conversation = g_nextDialIsMeeting.exchange(false) || session.directCall;
    session.target = claim.expectedText;
    session.dialPassword = std::exchange(g_nextDialPassword, std::string());
    session.passwordTyped = g_nextDialPasswordTyped && !session.dialPassword.empty();
    g_nextDialPasswordTyped = false;
    return true;
}

}  // namespace

bool StartDirectTcpViewerSession(int fd, const std::string& label, ConnectionHistory::Outcome outcome,
                                 const std::string& expectedId, int timeoutMs) {
    const auto& log = common::Logger::GetCoreLogger();
    MacSocket socket(fd);
    const bool viaRelay = outcome == ConnectionHistory::kViaServer;

    const managedaccess::Connection access(socket.Get());
    if (!access.Allowed()) {
        PostConnectPhase(6, "Your administrator has blocked remote access on this Mac.");
        return false;
    }

    RouteClaim claim;
    {
        std::lock_guard lock(g_pendingTargetMutex);
        claim.pendingTarget = g_pendingConnectTarget;
        claim.dial = CurrentDialLocked();
        // A route that arrives after its dial already has a session is one too many.
        if (DialConsumedLocked(claim.dial)) return false;
    }
    claim.expectedText = expectedId.empty() ? claim.pendingTarget : expectedId;
    claim.meetingJoin = g_nextDialIsMeeting.load() && g_nextDialCall.load() == 0;
    if (!claim.meetingJoin) {
        claim.dialledId = DialledDeviceId(claim.expectedText);
        // A route for an ID the user no longer dials is dropped without a word.
        if (!expectedId.empty() && DialledDeviceId(claim.pendingTarget) != claim.dialledId) return false;
    }
    if (DialAbandoned()) return false;

    PostConnectPhase(3, viaRelay ? "Checking the connection through the server." : "Checking the remote computer.");
    MacViewerHandshake handshake =
        PrepareMacViewerHandshake(socket.Get(), claim.dialledId, viaRelay ? kRelayVerifyTimeoutMs : timeoutMs);
    if (DialAbandoned()) return false;

    if (handshake.status != MacViewerHandshakeStatus::kVerified) {
        log->warn("[CONNECTIVITY] Rejected {} route {} to device {} (status={}). No authorization sent.",
                  viaRelay ? "relay" : "direct", label, claim.dialledId, static_cast<unsigned>(handshake.status));
        if (!viaRelay && (claim.dialledId != 0 || claim.meetingJoin)) {
            PostConnectPhase(2, "Trying another connection route.");
        } else {
            PostConnectPhase(6, MacViewerHandshakeFailureMessage(handshake.status, viaRelay));
        }
        return false;
    }

    auto session = std::make_shared<ViewerSession>();
    {
        std::unique_lock lock(g_pendingTargetMutex);
        if (g_pendingConnectTarget != claim.pendingTarget || CurrentDialLocked() != claim.dial || !access.Allowed()) {
            return false;
        }
        if (DialConsumedLocked(claim.dial)) {
            log->info("[VIEWER] Dial to {} already has its session; closing the extra route {}.", claim.expectedText,
                      label);
            return false;
        }
        log->info("[VIEWER] Starting verified {} viewer session to {} (sock={}, expectedId={})",
                  viaRelay ? "relay" : "direct", label, socket.Get(), claim.dialledId);
        AppendLog(L"[+] Verified connection established to " + Widen(label));
        session->id = g_nextViewerSessionId.fetch_add(1);
        session->label = label;
        session->socket = socket.Get();
        session->outcome = outcome;
        if (!TakeDialIntent(*session, claim)) return false;
    }

    if (session->dialPassword.empty()) session->dialPassword = RecentRestartPassword(session->target);
    if (session->conversation || session->meetingRoomRemote) {
        // A call or meeting session carries no password.
        session->dialPassword.clear();
        session->passwordTyped = false;
    }
    if (session->directCall || session->meetingRoomRemote) {
        std::lock_guard lock(g_pendingCallsMutex);
        g_pendingCalls.push_back(session);
    }

    try {
        std::thread(RunMacViewerReceiveLoop, session, label, std::move(handshake)).detach();
    } catch (const std::system_error& error) {
        log->warn("[VIEWER] No thread for the session to {} ({}); closing the route.", label, error.what());
        return false;
    }
    socket.Release();
    return true;
}

}  // namespace vorlyn
