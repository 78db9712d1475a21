#include "net/connect/direct_viewer_session.h"

#include <mutex>
#include <optional>
#include <utility>

#include "calls/registry/call_registry.h"
#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "managed/managed_access.h"
#include "net/connect/dial_generation.h"
#include "net/connect/dial_intent.h"
#include "net/connect/dialled_id.h"
#include "net/connect/route_handoff.h"
#include "net/connect/ui_hooks.h"
#include "net/mac_socket.h"
#include "net/viewer_handshake.h"

namespace vorlyn {

namespace {

constexpr int kRelayVerifyTimeoutMs = 15000;
constexpr std::uint32_t kCallKindMeetingRemote = 3;

std::wstring DirectSessionWiden(const std::string& text) { return std::wstring(text.begin(), text.end()); }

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

// Moves the dial intent into the route, once per dial; g_pendingTargetMutex is held. False when
// the user cancelled the outgoing call meanwhile.
bool TakeDialIntent(VerifiedViewerRoute& route, const RouteClaim& claim) {
    ConsumeDialLocked(claim.dial);
    const std::uint32_t callKind = g_nextDialCall.exchange(0);
    if (callKind != 0 && g_callDialCancelled.exchange(false)) {
        hostcall::CallRegistry::Instance().SetOutgoingCallBusy(g_mediaConversationViewer.load() != 0);
        return false;
    }
    route.directCall = callKind == 1 || callKind == 2;
    route.videoCall = callKind == 2;
    route.meetingRoomRemote = callKind == kCallKindMeetingRemote;
    route.linkedCall = g_nextLinkedCall.exchange(0);
    route.conversation = g_nextDialIsMeeting.exchange(false) || route.directCall;
    route.target = claim.expectedText;
    route.dialPassword = std::exchange(g_nextDialPassword, std::string());
    route.passwordTyped = g_nextDialPasswordTyped && !route.dialPassword.empty();
    g_nextDialPasswordTyped = false;
    return true;
}

bool HostKeyRefused(MacViewerHandshakeStatus status) {
    return status == MacViewerHandshakeStatus::kHostKeyChanged || status == MacViewerHandshakeStatus::kHostUnproven;
}

}  // namespace

bool StartDirectTcpViewerSession(int fd, const std::string& label, ConnectionHistory::Outcome outcome,
                                 const std::string& expectedId, int timeoutMs) {
    const auto& log = common::Logger::GetCoreLogger();
    MacSocket socket(fd);
    const bool viaRelay = outcome == ConnectionHistory::kViaServer;

    const std::optional<ViewerRouteSink> startSession = InstalledViewerRouteSink();
    if (!startSession) {
        log->error("[VIEWER] No viewer session start is installed; closing the route {}.", label);
        return false;
    }

    const managedaccess::Connection access(socket.Get());
    if (!access.Allowed()) {
        PostConnectPhase(ConnectPhase::kFailed, "Your administrator has blocked remote access on this computer.");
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

    PostConnectPhase(ConnectPhase::kVerifying,
                     viaRelay ? "Checking the connection through the server." : "Checking the remote computer.");
    MacViewerHandshake handshake =
        PrepareMacViewerHandshake(socket.Get(), claim.dialledId, viaRelay ? kRelayVerifyTimeoutMs : timeoutMs);
    if (DialAbandoned()) return false;

    if (HostKeyRefused(handshake.status)) {
        // Every route of this dial reaches the same answer: the dial ends here, with the person's question.
        {
            std::lock_guard lock(g_pendingTargetMutex);
            if (CurrentDialLocked() != claim.dial || DialConsumedLocked(claim.dial)) return false;
            ConsumeDialLocked(claim.dial);
        }
        log->warn("[CONNECTIVITY] Rejected {} route {} to device {}: its key is not the one trusted. No "
                  "authorization sent.",
                  viaRelay ? "relay" : "direct", label, claim.dialledId);
        PostHostKeyQuestion(claim.dialledId, handshake.hostKey);
        PostConnectPhase(ConnectPhase::kFailed, MacViewerHandshakeFailureMessage(handshake.status, viaRelay));
        return false;
    }
    if (handshake.status != MacViewerHandshakeStatus::kVerified) {
        log->warn("[CONNECTIVITY] Rejected {} route {} to device {} (status={}). No authorization sent.",
                  viaRelay ? "relay" : "direct", label, claim.dialledId, static_cast<unsigned>(handshake.status));
        if (!viaRelay && (claim.dialledId != 0 || claim.meetingJoin)) {
            PostConnectPhase(ConnectPhase::kConnecting, "Trying another connection route.");
        } else {
            PostConnectPhase(ConnectPhase::kFailed, MacViewerHandshakeFailureMessage(handshake.status, viaRelay));
        }
        return false;
    }

    VerifiedViewerRoute route;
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
        AppendLog(L"[+] Verified connection established to " + DirectSessionWiden(label));
        route.sessionId = g_nextViewerSessionId.fetch_add(1);
        route.label = label;
        route.socket = socket.Get();
        route.outcome = outcome;
        if (!TakeDialIntent(route, claim)) return false;
    }

    if (route.dialPassword.empty()) route.dialPassword = RecentRestartPassword(route.target);
    if (route.conversation || route.meetingRoomRemote) {
        // A call or meeting session carries no password.
        route.dialPassword.clear();
        route.passwordTyped = false;
    }
    route.handshake = std::move(handshake);
    if (!(*startSession)(std::move(route))) return false;
    socket.Release();
    return true;
}

}  // namespace vorlyn
