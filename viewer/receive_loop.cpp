#include "viewer/receive_loop.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "foundation/settings.h"
#include "host/session/stream/input_messages.h"
#include "host/session/stream/input_packet.h"
#include "host/session/stream/record_reader.h"
#include "managed/managed_access.h"
#include "net/connect/ui_hooks.h"
#include "net/opening_records.h"
#include "net/peer_watchdog.h"
#include "platform/clock.h"
#include "platform/crypto/secure_memory.h"
#include "viewer/host_records.h"
#include "viewer/refusal_texts.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {

namespace {

using namespace std::chrono_literals;

constexpr auto kWatchdogTimeout = 15000ms;
// How often the host hears that this session's picture is wanted; it also keeps the host's
// inactivity watchdog fed while the user does nothing.
constexpr auto kVideoWantedInterval = 5000ms;
// Hosts before this build take no identity record.
constexpr std::uint32_t kMinIdentityBuild = 385;


const std::shared_ptr<spdlog::logger>& Log() { return common::Logger::GetCoreLogger(); }

std::int64_t SteadyMilliseconds() { return platform::SteadyNanoseconds() / 1'000'000; }

// Everything a session leaves behind goes on every way out of the loop: the registry entry, the
// channel's registration and the socket.
class SessionEnd {
public:
    explicit SessionEnd(ViewerSession& session) : session_(session) {}
    ~SessionEnd() {
        session_.running.store(false);
        RemoveViewerSession(&session_);
        session_.ReleaseSocket();
    }
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

private:
    ViewerSession& session_;
};

bool Joining(const ViewerSession& session) { return session.joinsConversation; }

std::uint32_t PurposeOf(const ViewerSession& session) {
    if (session.isCall) return kPurposeCall | (session.isVideoCall ? kPurposeVideo : 0);
    if (session.isCallRemote) return kPurposeCallRemote;
    if (session.joinsConversation) return kPurposeMeeting;
    return 0;
}

// How this viewer opens the authorisation with a host, after the host's hello.
struct Opening {
    const char* phaseText;
    const wchar_t* activity = nullptr;
    bool sendPassword = false;  // otherwise an empty password record asks to be let in
    bool possible = true;       // false: only the unattended password counts, and there is none to give
};

Opening ChooseOpening(const AuthHello& hello, const ViewerSession& session) {
    const bool joining = Joining(session);
    const bool callRemote = session.isCallRemote;
    if (hello.authRequired != 1) {
        return {"Someone at the other end has to accept.", L"[*] Waiting for someone at the remote PC to accept..."};
    }
    if (!session.password.empty() && !joining && !callRemote) return {"Signing in again.", nullptr, true};
    if (hello.approvalAvailable != 1) return {"That PC needs its unattended password.", nullptr, false, false};
    if (joining || callRemote) {
        const char* text = session.isCall ? "Ringing - waiting for an answer."
                           : callRemote       ? "Waiting for remote-access approval."
                                              : "Waiting for the host to let you in.";
        return {text, L"[*] Waiting for the meeting host to let you in..."};
    }
    return {"Waiting for the person at that PC to accept, or enter its password.",
            L"[*] Asking someone at the remote PC to accept (or type its password)..."};
}

bool AnnounceIdentity(ViewerSession& session) {
    std::string name;
    std::string organisation;
    settings::IdentityUtf8(name, organisation);
    const std::vector<std::uint8_t> record = EncodeIdentityRecord(name, organisation, PurposeOf(session));
    if (!ChannelSendAll(session.socket, record.data(), record.size())) {
        Log()->warn("[IDENTITY] Could not announce ourselves - dropping.");
        return false;
    }
    Log()->info("[IDENTITY] Announced ourselves as \"{}{}{}\".", name, organisation.empty() ? "" : " - ", organisation);
    return true;
}

bool SendPasswordRecord(ViewerSession& session, const std::string& password) {
    std::vector<std::uint8_t> record = EncodePasswordRecord(password);
    const bool sent = ChannelSendAll(session.socket, record.data(), record.size());
    platform::SecureWipe(record);
    return sent;
}

// Reads verdicts until one decides: an acceptance, or a refusal that does not announce another
// verdict. Empty when the host closed or sent something else; the host sets the pace, so there is
// no time limit here.
std::optional<AuthVerdict> AwaitVerdict(int fd) {
    for (;;) {
        AuthVerdict::Bytes bytes{};
        if (!ChannelRecvAll(fd, bytes.data(), bytes.size())) return std::nullopt;
        const std::optional<AuthVerdict> verdict = AuthVerdict::Decode(bytes);
        if (!verdict || verdict->accepted != 0 || (verdict->flags & kVerdictStillWaiting) == 0) return verdict;
    }
}

void ReportRefusal(const ViewerSession& session, const std::string& label, std::uint8_t reason, bool passwordSent) {
    Log()->warn("[CLIENT] Authorisation refused by {} (reason {}).", label, reason);
    const RefusalTexts texts = DescribeRefusal(reason, Joining(session), passwordSent && !session.passwordTyped);
    AppendLog(texts.activity);
    PostConnectPhase(ConnectPhase::kFailed, texts.card);
}

bool SendControl(ViewerSession& session, std::uint32_t message, std::uint64_t wParam) {
    const stream::InputPacketBytes packet = stream::EncodeInputPacket({.message = message, .wParam = wParam});
    return session.SendBytes(packet.data(), packet.size());
}

// Reads the host's session stream until the session ends, under the inactivity watchdog. Records
// are read past until their handlers exist.
void HoldSession(ViewerSession& session) {
    const int fd = session.socket;
    const SecureChannel* channel = session.channel.get();
    const std::int64_t startMs = SteadyMilliseconds();
    // A session that waits in a call or meeting may stay quiet for as long as it likes.
    const bool quietAllowed = Joining(session) || session.isCallRemote;
    const MacPeerWatchdog watchdog(
        fd, [=] { return quietAllowed ? SteadyMilliseconds() : std::max(channel->LastReceiveMs(), startMs); },
        [id = session.id](std::int64_t idleMs) {
            Log()->warn("[NETWORK-RECOVERY] Viewer {}: no authenticated host traffic for {} ms; restarting connection.",
                        id, idleMs);
        },
        kWatchdogTimeout);

    auto lastVideoWanted = std::chrono::steady_clock::now();
    stream::SocketRecordSource source(fd, ChannelRecvAll, ChannelDiscard);
    while (g_appRunning.load() && session.running.load()) {
        const std::optional<std::uint32_t> magic = stream::ReadTag(source);
        if (!magic) {
            if (!session.closing.load()) Log()->info("[CLIENT] Connection closed by host.");
            return;
        }
        if (!SkipHostRecord(fd, *magic)) return;
        if (const auto now = std::chrono::steady_clock::now(); now - lastVideoWanted >= kVideoWantedInterval) {
            lastVideoWanted = now;
            SendControl(session, stream::kMessageVideoWanted, 1);
        }
    }
}

void Accept(const std::shared_ptr<ViewerSession>& shared, const std::string& label, const AuthVerdict& verdict) {
    ViewerSession& session = *shared;
    session.viewOnly = verdict.viewOnly != 0;
    if (session.viewOnly) {
        if (!Joining(session)) {
            AppendLog(L"[+] Connection accepted (VIEW ONLY) - you can watch this screen, but not control it.");
        }
        Log()->info("[CLIENT] Session is view-only: the host drops input, clipboard, actions and elevation.");
    }
    session.ready.store(true);
    PostConnectPhase(ConnectPhase::kConnected, "");
    AddViewerSession(shared);
    Log()->info("[VIEWER] Session {} with {} accepted ({}).", session.id, label,
                session.viewOnly ? "view only" : "full control");
    AppendLog(L"[+] Connection accepted! Opening the session tab...");
    PostStatus("Connected to " + label + "! Remote Desktop streaming active.", false);
}

}  // namespace

void RunMacViewerReceiveLoop(std::shared_ptr<ViewerSession> session, std::string label, MacViewerHandshake handshake) {
    if (!session) return;
    const SessionEnd end(*session);
    if (session->closing.load()) return;
    session->running.store(true);
    const int fd = session->socket;

    const managedaccess::Connection access(fd);
    if (!access.Allowed()) {
        PostConnectPhase(ConnectPhase::kFailed, "Your administrator has blocked remote access on this Mac.");
        return;
    }
    const std::optional<AuthHello> hello = AuthHello::Decode(handshake.hello);
    if (!handshake.channel || !handshake.channel->IsEstablished() || !hello) return;
    session->InstallChannel(std::move(handshake.channel));
    Log()->info("[CLIENT] Encrypted session established (AES-256-GCM) with {}", label);
    AppendLog(L"[+] Encrypted session established (AES-256-GCM).");
    PostConnectPhase(ConnectPhase::kSigningIn, "");

    if (hello->build >= kMinIdentityBuild && !AnnounceIdentity(*session)) return;

    const Opening opening = ChooseOpening(*hello, *session);
    PostConnectPhase(ConnectPhase::kSigningIn, opening.phaseText);
    if (opening.activity != nullptr) AppendLog(opening.activity);
    if (!opening.possible) {
        // Nobody can be asked for the password on this build, which is the same as not entering one.
        AppendLog(L"[!] Cancelled - no password entered.");
        PostConnectPhase(ConnectPhase::kFailed, "No password entered.");
        return;
    }
    if (!SendPasswordRecord(*session, opening.sendPassword ? session->password : std::string())) return;

    const std::optional<AuthVerdict> verdict = AwaitVerdict(fd);
    if (session->closing.load()) return;  // the user gave up waiting: no refusal to report
    if (!verdict || verdict->accepted == 0) {
        ReportRefusal(*session, label, verdict ? verdict->reason : std::uint8_t{kReasonNone}, opening.sendPassword);
        return;
    }
    Accept(session, label, *verdict);
    HoldSession(*session);
    Log()->info("[VIEWER] Session {} with {} ended.", session->id, label);
}

}  // namespace vorlyn
