/*
 * Carries one dialled viewer session from its encrypted channel to its end, all on the calling
 * thread. The order is fixed: announce the identity, send a password or an empty record, read the
 * verdict, check that the verdict's flags fit the session's purpose, and only then mark the
 * session accepted and start its helper threads. The thread then reads records until the session
 * is over and takes the helpers down in order. Two scope guards undo the registrations on each
 * return after they are made, so a failing step has only to tell the user and leave.
 */
#include "viewer/receive_loop.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <sys/socket.h>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/prompt/password_prompt.h"
#include "calls/cameracall/camera_call.h"
#include "calls/registry/call_outbox.h"
#include "calls/registry/call_registry.h"
#include "calls/registry/meeting_bridge.h"
#include "calls/state/call_state.h"
#include "directory/connection_history.h"
#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "foundation/saved_passwords.h"
#include "foundation/settings.h"
#include "host/session/clipboard/clipboard_sync.h"
#include "host/session/stream/input_messages.h"
#include "managed/managed_access.h"
#include "net/opening_records.h"
#include "net/peer_watchdog.h"
#include "platform/clock.h"
#include "platform/crypto/secure_memory.h"
#include "viewer/call_records.h"
#include "viewer/call_state_announce.h"
#include "viewer/carried_password_host.h"
#include "viewer/clipboard_watch.h"
#include "viewer/desktop_decode_queue.h"
#include "viewer/mac_video_decoder.h"
#include "viewer/media_uplinks.h"
#include "viewer/presentation_watchdog.h"
#include "viewer/password_wait.h"
#include "viewer/record_dispatch.h"
#include "viewer/refusal_texts.h"
#include "viewer/remote_restart.h"
#include "viewer/session_callbacks.h"
#include "viewer/session_decode_link.h"
#include "viewer/session_seams.h"
#include "viewer/session_start.h"
#include "viewer/session_teardown.h"
#include "viewer/session_watch.h"
#include "viewer/viewer_senders.h"
#include "viewer/video_task.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {

namespace {

constexpr auto kWatchdogTimeout = std::chrono::milliseconds{15000};
// How long acceptance waits for the main thread to open the session's tab.
constexpr auto kCanvasAttachWait = std::chrono::milliseconds{5000};
// Hosts before this build take no identity record; meetings need this build.
constexpr std::uint32_t kMinIdentityBuild = 385;
constexpr std::uint32_t kMinBuildMeetings = 379;
constexpr std::uint32_t kMinBuildMeetingChat = 369;
constexpr std::uint32_t kMinBuildSeat = 380;
constexpr std::uint32_t kMinBuildPcRecording = 548;
constexpr std::uint32_t kMinBuildWideNegotiation = 403;
constexpr std::uint8_t kCapabilityCalls = 0x10;
constexpr std::uint8_t kCapabilityCompleteTiles = 0x20;
constexpr std::uint8_t kCapabilityRecording = 0x40;
constexpr std::uint8_t kCapabilityScreens = 0x80;
// Masks a verdict down to the call purposes, so that its other flags, such as the one for a
// further verdict, do not disturb the comparison in ConfirmPurpose.
constexpr std::uint8_t kPurposeFlags = kVerdictCallAccepted | kVerdictCallRemoteAccepted;
constexpr std::uint64_t kCodecMaskH264 = 2;
constexpr std::uint64_t kCodecHevcToo = 16;
constexpr const char* kLoopPromptTitle = "VorlYn-Remote - password required";

const std::shared_ptr<spdlog::logger>& ReceiveLoopLog() { return common::Logger::GetCoreLogger(); }

std::int64_t LoopSteadyMs() { return platform::SteadyNanoseconds() / 1'000'000; }

void WipeLoopPassword(std::string& text) {
    platform::SecureWipe(text.data(), text.size());
    text.clear();
}

bool Joining(const ViewerSession& session) { return session.joinsConversation; }

// Works the busy state out from the current conversation instead of clearing it, because another
// session may hold the conversation while this one ends.
void SetOutgoingCallBusyFromConversation() {
    hostcall::CallRegistry::Instance().SetOutgoingCallBusy(g_mediaConversationViewer.load() != 0);
}

// Made first and released last on every way out of the thread: the session is no longer a pending call, and a
// conversation it carried is over; the application follows on its main thread.
class CallScope {
public:
    explicit CallScope(std::shared_ptr<ViewerSession> session) : session_(std::move(session)) {}
    ~CallScope() {
        ForgetPendingCall(session_.get());
        if (Joining(*session_)) {
            std::uint64_t expected = session_->id;
            // Clears the slot only if it still holds this session: when session 7 ends after
            // session 9 has taken over, the 9 stays and the busy state stays true.
            g_mediaConversationViewer.compare_exchange_strong(expected, 0);
            SetOutgoingCallBusyFromConversation();
            meetingbridge::FinishOutgoingCall(session_->id);
        }
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    std::shared_ptr<ViewerSession> session_;
};

// Every way out of the loop: the session stops running, leaves the registry unless recovery keeps it,
// its password is wiped and the socket, with its channel's registration, is released.
class SessionEnd {
public:
    explicit SessionEnd(ViewerSession& session) : session_(session) {}
    ~SessionEnd() {
        // Stops the session first, so that threads polling this flag see the end before the tab,
        // the password and the socket go.
        session_.running.store(false);
        // A session kept for recovery keeps its tab under the recovery overlay; recovery detaches it later.
        if (!keptForRecovery_ && session_.canvasAttached.exchange(false)) PostCanvasDetach(session_.id);
        session_.ForgetPassword();
        if (!keptForRecovery_) RemoveViewerSession(&session_);
        session_.ReleaseSocket();
    }
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

    void KeepForRecovery() { keptForRecovery_ = true; }

private:
    ViewerSession& session_;
    bool keptForRecovery_ = false;
};

// Opening records go out before the session is accepted, when the session's senders still refuse.
bool SendOpening(ViewerSession& session, int fd, const void* data, std::size_t length) {
    // The lock keeps this record from mixing with other sends under the same mutex, and the socket
    // is read inside it so that a session whose socket was already given up (a negative value)
    // gets false.
    MutexLock lock(session.sendMutex);
    return session.socket.load() >= 0 && ChannelSendAll(fd, data, length);
}

bool SendPasswordRecord(ViewerSession& session, int fd, const std::string& password) {
    // An empty password still makes a record: it is how Authorise asks for a person's approval.
    // The encoded copy holds the password as well, so it is wiped whether or not the send worked.
    std::vector<std::uint8_t> record = EncodePasswordRecord(password);
    const bool sent = SendOpening(session, fd, record.data(), record.size());
    platform::SecureWipe(record);
    return sent;
}

void LogNegotiation(const AuthHello& hello) {
    const std::uint32_t bits = hello.capabilities;
    // Reorders the hello's low four bits for the log: bit 3 goes to 0, bit 2 to 1, bit 0 to 2 and
    // bit 1 to 3. A hello of 0x02 thus becomes 8, which is logged as dualPlane. The result is only
    // logged, not stored.
    const std::uint32_t host = (bits >> 3 & 1) | (bits >> 2 & 1) << 1 | (bits & 1) << 2 | (bits >> 1 & 1) << 3;
    // With all four host bits set (15), a host of build 403 or newer negotiates 14, while an older
    // one negotiates 10 and so shows quic as false.
    const std::uint32_t client = hello.build >= kMinBuildWideNegotiation ? 14 : 10;
    const std::uint32_t negotiated = host & client;
    ReceiveLoopLog()->info(
        "[CLIENT] Negotiated capabilities: 0x{:04x} (host=0x{:04x}, client=0x{:04x}, dualPlane={}, quic={}, "
        "vp8={})",
        negotiated, host, client, (negotiated >> 3 & 1) != 0, (negotiated >> 2 & 1) != 0, (negotiated >> 1 & 1) != 0);
}

// The first match wins. A call can also join a conversation, so the call test comes before the
// meeting test; otherwise such a call would be announced as a meeting.
std::uint32_t PurposeOf(const ViewerSession& session) {
    if (session.isCall) return kPurposeCall | (session.isVideoCall ? kPurposeVideo : 0);
    if (session.isCallRemote) return kPurposeCallRemote;
    if (session.joinsConversation) return kPurposeMeeting;
    return 0;
}

bool AnnounceIdentity(ViewerSession& session, int fd) {
    std::string name;
    std::string organisation;
    settings::IdentityUtf8(name, organisation);
    const std::vector<std::uint8_t> record = EncodeIdentityRecord(name, organisation, PurposeOf(session));
    if (!SendOpening(session, fd, record.data(), record.size())) {
        ReceiveLoopLog()->warn("[IDENTITY] Could not announce ourselves - dropping.");
        return false;
    }
    ReceiveLoopLog()->info("[IDENTITY] Announced ourselves as \"{}{}{}\".", name, organisation.empty() ? "" : " - ",
                           organisation);
    return true;
}

// A password the dial carried without the user (a recovery's or a restart's) goes only to the host it
// belongs to; for any other host it is dropped, so the user is asked instead.
void CheckCarriedPassword(ViewerSession& session, bool hostConfirmed) {
    // Typed and stored passwords pass untouched: the user gave the first for this dial, and
    // TakeSavedPassword has its own host check for the second.
    if (session.password.empty() || session.passwordTyped || session.passwordFromStore) return;
    if (CarriedPasswordMayGoTo(session.dialTarget, session.peerFingerprint, hostConfirmed)) return;
    ReceiveLoopLog()->warn(
        "[RECONNECT] The host at {} is not the one the carried password belongs to (device {}); asking the "
        "user instead.",
        session.dialTarget, session.peerFingerprint);
    session.ForgetPassword();
}

// A saved password goes only to a host that confirmed the dialled ID; an unconfirmed host is not
// even offered it in the prompt.
void TakeSavedPassword(ViewerSession& session, bool hostConfirmed) {
    // A password already on the session takes precedence, and joining sessions do not use the
    // store. Marking the source matters later: a wrong-password answer removes the entry only if
    // it came from here.
    if (!session.password.empty() || Joining(session) || !hostConfirmed || !savedpw::RememberEnabled()) return;
    std::string saved = savedpw::Get(session.dialTarget);
    if (saved.empty()) return;
    session.password = std::move(saved);
    session.passwordFromStore = true;
}

// Reads verdicts until one decides: an acceptance, or a refusal that announces no further verdict.
// Empty when the host closed or sent something else; the host sets the pace.
std::optional<AuthVerdict> AwaitVerdict(int fd) {
    for (;;) {
        AuthVerdict::Bytes bytes{};
        if (!ChannelRecvAll(fd, bytes.data(), bytes.size())) return std::nullopt;
        const std::optional<AuthVerdict> verdict = AuthVerdict::Decode(bytes);
        // No prompt runs beside this loop, so a wrong password that still leaves approval open
        // just keeps waiting for the person at the host, without asking the user again.
        if (!verdict || verdict->accepted != 0 || (verdict->flags & kVerdictStillWaiting) == 0) return verdict;
    }
}

// What the authorisation came to.
struct Authorisation {
    bool ended = false;  // left already, the user told
    std::optional<AuthVerdict> verdict;
    std::string sentPassword;  // the password the verdict answered
    bool typed = false;        // the user typed it for this dial
    RefusedPassword source = RefusedPassword::Other;
    ~Authorisation() { WipeLoopPassword(sentPassword); }
};

// Makes the caller return without a refusal report. An empty verdict is different: it is reported
// like a refusal, with kReasonNone.
Authorisation Ended() {
    Authorisation ended;
    ended.ended = true;
    return ended;
}

void Fail(const char* card) { PostConnectPhase(ConnectPhase::kFailed, card); }

// Chooses one of five ways from the hello's two flags and the kind of session: a password already
// held, approval alone, approval beside a prompt, a password alone, or plain acceptance when no
// password is required. The order of the tests matters, because each later branch relies on the
// earlier ones having taken their cases.
Authorisation Authorise(ViewerSession& session, int fd, const AuthHello& hello) {
    Authorisation result;
    const bool joining = Joining(session);
    // Worked out now because the session's password is forgotten before the function returns. The
    // empty test keeps two empty strings from counting as a match.
    const bool restartPass =
        !session.password.empty() && session.password == RecentRestartPassword(session.dialTarget);

    // Joining and call-remote sessions skip a held password and go on to the approval branches,
    // where a person decides.
    if (hello.authRequired == 1 && !session.password.empty() && !joining && !session.isCallRemote) {
        PostConnectPhase(ConnectPhase::kSigningIn, "Signing in again.");
        if (!SendPasswordRecord(session, fd, session.password)) return Ended();
        result.verdict = AwaitVerdict(fd);
        // A restart password is good for one try: it is forgotten whatever the verdict says. It is
        // also not copied to sentPassword, so Accept neither keeps it as the password in use nor
        // saves it.
        if (restartPass) {
            ForgetRestartPassword();
            result.source = RefusedPassword::RestartPass;
        } else {
            result.sentPassword = session.password;
            result.typed = session.passwordTyped;
            if (session.passwordFromStore) {
                result.source = RefusedPassword::Saved;
            } else if (!session.passwordTyped) {
                result.source = RefusedPassword::CarriedOver;
            }
        }
        // From here the only copy this function leaves behind is the one in the result, whose
        // destructor wipes it unless Accept moves it out.
        session.ForgetPassword();
        return result;
    }
    // Such a session gets no password box while approval is possible. If the host offers no
    // approval, it falls through to the plain password question below.
    if (hello.authRequired == 1 && hello.approvalAvailable == 1 && (joining || session.isCallRemote)) {
        PostConnectPhase(ConnectPhase::kSigningIn, session.isCall         ? "Ringing - waiting for an answer."
                                                   : session.isCallRemote ? "Waiting for remote-access approval."
                                                                          : "Waiting for the host to let you in.");
        AppendLog(L"[*] Waiting for the meeting host to let you in...");
        if (!SendPasswordRecord(session, fd, {})) return Ended();
        result.verdict = AwaitVerdict(fd);
        return result;
    }
    if (hello.authRequired == 1 && hello.approvalAvailable == 1) {
        PostConnectPhase(ConnectPhase::kSigningIn, "Waiting for the person at that PC to accept, or enter its password.");
        AppendLog(L"[*] Asking someone at the remote PC to accept (or type its password)...");
        if (!SendPasswordRecord(session, fd, {})) return Ended();
        // Both callbacks refer to this function's locals or descriptor, which is sound because the
        // wait joins its prompt thread before returning. Shutting the socket down both ways is
        // what wakes the blocked read on a cancel.
        PasswordWaitResult wait = WaitWithPasswordPrompt(
            fd, [&session, fd](const std::string& password) { return SendPasswordRecord(session, fd, password); },
            [fd] { ::shutdown(fd, SHUT_RDWR); }, {});
        // Tested before the verdict, because a cancel makes the read fail and would otherwise be
        // reported as a refusal by the host.
        if (wait.cancelled) {
            WipeLoopPassword(wait.acceptedPassword);
            AppendLog(L"[!] Cancelled while waiting for the remote PC.");
            Fail("Cancelled.");
            return Ended();
        }
        result.verdict = wait.verdict;
        // Empty when a person accepted instead of the password, so typed stays false and Accept
        // saves nothing.
        result.typed = !wait.acceptedPassword.empty();
        result.sentPassword = std::move(wait.acceptedPassword);
        return result;
    }
    if (hello.authRequired == 1) {
        PostConnectPhase(ConnectPhase::kSigningIn, "That PC needs its unattended password.");
        std::string typed;
        // This question blocks the thread before anything is sent. Token 0 is passed because no
        // verdict can arrive meanwhile that would have to close the box.
        if (!macprompt::AskPassword(kLoopPromptTitle, "This computer is protected. Enter its VorlYn-Remote password:",
                                    "Connect", typed, 0, {})) {
            AppendLog(L"[!] Cancelled - no password entered.");
            Fail("No password entered.");
            return Ended();
        }
        if (!SendPasswordRecord(session, fd, typed)) {
            WipeLoopPassword(typed);
            return Ended();
        }
        result.verdict = AwaitVerdict(fd);
        result.sentPassword = std::move(typed);
        result.typed = true;
        return result;
    }
    PostConnectPhase(ConnectPhase::kSigningIn, "Someone at the other end has to accept.");
    AppendLog(L"[*] Waiting for someone at the remote PC to accept...");
    if (!SendPasswordRecord(session, fd, {})) return Ended();
    result.verdict = AwaitVerdict(fd);
    return result;
}

void ReportRefusal(const ViewerSession& session, const std::string& label, const Authorisation& auth) {
    const std::uint8_t reason = auth.verdict ? auth.verdict->reason : std::uint8_t{kReasonNone};
    ReceiveLoopLog()->warn("[CLIENT] Authorisation refused by {} (reason {}).", label, reason);
    // Only an explicit wrong-password answer to a stored password deletes it. A declined request
    // or a lost connection says nothing about the password, so the entry stays.
    if (reason == kReasonWrongPassword && auth.source == RefusedPassword::Saved) savedpw::Remove(session.dialTarget);
    const RefusalTexts texts = DescribeRefusal(reason, Joining(session), auth.source);
    AppendLog(texts.activity);
    Fail(texts.card);
}

// The host accepted: does it serve what the session asked for?
enum class Purpose { Confirmed, Mismatch, CallGone };

Purpose ConfirmPurpose(const ViewerSession& session, const AuthVerdict& verdict) {
    // The flags are compared for equality, not tested bit by bit: a call answered with both call
    // flags is a mismatch, and so is an ordinary session answered with either one.
    const std::uint8_t flags = verdict.flags & kPurposeFlags;
    if (session.isCall) {
        return verdict.viewOnly == 1 && flags == kVerdictCallAccepted ? Purpose::Confirmed : Purpose::Mismatch;
    }
    if (session.isCallRemote) {
        // viewOnly arrives as a raw byte. Here both 0 and 1 are allowed, while a call above must
        // get exactly 1; a value such as 2 is refused.
        if (verdict.viewOnly > 1 || flags != kVerdictCallRemoteAccepted) return Purpose::Mismatch;
        // The linked call may have ended while approval was pending, so it is looked up again here
        // and must still be a call with an open socket.
        const std::shared_ptr<ViewerSession> call = ViewerSessionById(session.linkedSessionId);
        if (!call || call->socket.load() < 0 || !call->isCall) return Purpose::CallGone;
        // Confirming has a side effect: the linked call stops presenting. Run this check once, and
        // only with an accepting verdict in hand.
        call->presentRequested.store(false);
        call->presenting.store(false);
        return Purpose::Confirmed;
    }
    return flags == 0 ? Purpose::Confirmed : Purpose::Mismatch;
}

bool SendControl(ViewerSession& session, std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam = 0) {
    return session.SendPacket({.message = message, .wParam = wParam, .lParam = lParam});
}

void StoreHostFacts(ViewerSession& session, const AuthHello& hello, bool viewOnly) {
    const bool mac = hello.platform == kPlatformMac;
    session.hostBuild.store(hello.build);
    session.hostReportsScreens.store(mac && (hello.capabilities & kCapabilityScreens) != 0);
    session.hostCapability20.store((hello.capabilities & kCapabilityCompleteTiles) != 0);
    // Mac hosts tell by capability bit, others by build number: a Mac host without 0x40 gets false
    // at any build, and another host gets true from build 548 on.
    session.recordingSupported.store(mac ? (hello.capabilities & kCapabilityRecording) != 0
                                         : hello.build >= kMinBuildPcRecording);
    session.hostIsMac = mac;
    session.hostAllowsMeetingChat = hello.build >= kMinBuildMeetingChat;
    session.hostAllowsSeat = hello.build >= kMinBuildSeat;
    session.viewOnly = viewOnly;
    if (viewOnly) {
        if (!Joining(session)) {
            AppendLog(L"[+] Connection accepted (VIEW ONLY) - you can watch this screen, but not control it.");
        }
        ReceiveLoopLog()->info(
            "[CLIENT] Session is view-only: the host drops input, clipboard, actions and elevation.");
    }
}

// A joining session declares the meeting; false ends the session (the user told when the host is
// too old).
bool DeclareMeeting(ViewerSession& session, int fd, std::uint32_t build) {
    if (build < kMinBuildMeetings) {
        ReceiveLoopLog()->warn("[CONNECT] Host is Build {} - meetings need {} or newer.", build, kMinBuildMeetings);
        AppendLog(L"[!] That machine runs an older VorlYn-Remote - meetings need a newer build. Ask them to update.");
        return false;
    }
    const stream::InputPacketBytes packet = stream::EncodeInputPacket({.message = stream::kMessageMeetingSession});
    if (!SendOpening(session, fd, packet.data(), packet.size())) return false;
    ReceiveLoopLog()->info("[CONNECT] Declared this session as a meeting.");
    AppendLog(L"[+] Joined the meeting.");
    return true;
}

// Acceptance and the session's set-up; false when the session must end instead.
bool Accept(const std::shared_ptr<ViewerSession>& shared, int fd, const std::string& label, const AuthHello& hello,
            Authorisation& auth) {
    ViewerSession& session = *shared;
    session.passwordInUse = std::move(auth.sentPassword);
    // Saved only now that the host has accepted it, and only if the user typed it for this dial;
    // stored, carried and restart passwords are not written back.
    if (auth.typed && !session.passwordInUse.empty() && !Joining(session) && savedpw::RememberEnabled()) {
        savedpw::Save(session.dialTarget, session.passwordInUse);
    }
    StoreHostFacts(session, hello, auth.verdict->viewOnly != 0);
    // Claims the conversation before the steps that can fail. If one of them does, CallScope gives
    // the slot back.
    if (Joining(session)) g_mediaConversationViewer.store(session.id);
    if (session.isCall) hostcall::HostCallState().Clear();
    // The declaration goes out before the outbox and the upstream pump start, so no record from
    // them can reach the host ahead of it.
    if (Joining(session) && !DeclareMeeting(session, fd, hello.build)) return false;
    session.callOutbox = StartCallOutbox(shared);
    if (!session.callOutbox) {
        ReceiveLoopLog()->warn("[VIEWER] No call outbox thread for session {}; closing it.", session.id);
        return false;
    }

    session.accepted.store(true);
    // The release store publishes all that was written above, such as the host facts and the
    // outbox, to a thread that reads ready with acquire. Set fields such a thread relies on before
    // this line.
    session.ready.store(true, std::memory_order_release);
    if (!session.StartUpstreamPump()) {
        // A false return skips RunSession and its teardown, so the outbox started above has to be
        // stopped here.
        session.callOutbox->Stop();
        return false;
    }
    // Logged before the phase is posted: whoever sees the session connected finds this line in the log.
    ReceiveLoopLog()->info("[VIEWER] Session {} with {} accepted ({}).", session.id, label,
                           session.viewOnly ? "view only" : "full control");
    PostConnectPhase(ConnectPhase::kConnected, "");
    session.historyKey = PendingConnectTargetW();
    ConnectionHistory::Instance().Record(session.historyKey, session.outcome);
    PostSessionsChanged();
    session.connectedAtMs.store(LoopSteadyMs());
    SetActiveViewerSession(shared);

    SendControl(session, stream::kMessageAudioChannel, 1);
    SendControl(session, stream::kMessageCursorChannel, 1);
    const bool hevc = MacVideoDecoder::SupportsHardwareCodec(kVideoCodecHevc);
    // The mask is 2 for H.264 alone and 2 | 16 = 18 when the hardware also takes HEVC.
    SendControl(session, stream::kMessageCodecCapabilities, kCodecMaskH264 | (hevc ? kCodecHevcToo : 0));
    ReceiveLoopLog()->info("[CLIENT] Announced video codec capabilities ({}) to host.",
                           hevc ? "H.265 + H.264" : "H.264 only");
    SendLogPairTag(&session);
    SendCallState(shared);
    AppendLog(L"[+] Connection accepted! Opening the session tab...");
    AddViewerSession(shared);

    // Created before RunSession starts the presentation thread, which rereads this pointer every
    // round without a lock.
    session.renderer = std::make_unique<ClientD3D11Renderer>();
    session.renderer->BeginPicture(PictureTransition::Reset, 0);
    AttachSessionCanvas(shared, kCanvasAttachWait);
    PostStatus("Connected to " + label + "! Remote Desktop streaming active.", false);
    if (session.hostReportsScreens.load()) SendControl(session, stream::kMessageViewerBuild, kHostBuild, kPlatformMac);
    return true;
}

// Starts a session thread; false (logged) when no thread could be had.
template <typename Body>
bool StartThread(std::thread& thread, const char* what, std::uint64_t id, Body body) {
    // The caller decides what a failure means: without the presentation thread the session ends,
    // while without a clipboard, camera or microphone thread it goes on.
    try {
        thread = std::thread(std::move(body));
        return true;
    } catch (const std::system_error& error) {
        ReceiveLoopLog()->warn("[VIEWER] No {} thread for session {} ({}); closing it.", what, id, error.what());
        return false;
    }
}

// Reads the accepted session's records under the inactivity watchdog until the session ends, then tears it
// down; true when recovery keeps the session.
bool RunSession(const std::shared_ptr<ViewerSession>& shared, int fd) {
    ViewerSession& session = *shared;
    std::thread presenter;
    if (!StartThread(presenter, "presentation", session.id, [shared] { RunPresentationWatchdog(shared); })) {
        // The session is already accepted and listed at this point, so even this early way out
        // goes through FinishAcceptedSession.
        session.running.store(false);
        return FinishAcceptedSession(shared);
    }
    std::thread watch;
    if (StartThread(watch, "clipboard-watch and tab-visibility", session.id, [shared] {
            RunSessionWatch(shared, {.clipboard = WatchOf(ClipboardSync::Instance())});
        })) {
        // Nothing joins the detached threads. Each holds its own shared pointer, so the session
        // object outlives this function for as long as they need it.
        watch.detach();
    }
    if (!session.joinsConversation && !session.isCallRemote) {
        session.SetRemoteCamera(remotecamera::Open(SendWhileAlive(shared), false, session.PeerLabel(), session.id));
    }
    std::thread camera;
    if (StartThread(camera, "camera uplink", session.id, [shared] { RunCameraUplink(shared); })) camera.detach();
    std::thread microphone;
    if (StartThread(microphone, "microphone uplink", session.id, [shared] { RunMicrophoneUplink(shared); })) {
        microphone.detach();
    }

    // The decoder is built on this local, so it has to be reset before the function returns.
    SessionDecodeLink link(session);
    session.decoder = std::make_unique<ClientDecodeSession>(link);
    SessionVideoState video;
    const std::unique_ptr<DesktopDecodeQueue> queue =
        DesktopDecodeQueue::Start(DesktopDecodeQueue::kSessionTaskLimit, DesktopDecodeQueue::kSessionByteLimit);
    const std::unique_ptr<call::CallDecodeWorker> callDecoder = StartSessionCallDecoder(shared);
    // An optional, so that it can be stopped at a chosen point of the teardown instead of at the
    // end of the scope.
    std::optional<MacPeerWatchdog> watchdog;
    // If either worker is missing no record is read, but the same teardown runs; the null checks
    // below are for this case.
    if (queue && callDecoder) {
        watchdog.emplace(fd, InactivityActivity(shared, LoopSteadyMs()), InactivityTimeout(session.id),
                         kWatchdogTimeout);
        RecordDispatch(shared, fd, *queue, video, *callDecoder).Run();
    } else {
        ReceiveLoopLog()->warn("[VIEWER] No decode thread for session {}; closing it.", session.id);
    }
    // In this order, so that nothing touches the picture state when it goes: the session stops running (no
    // recording starts on it), the socket wakes every blocked reader and writer, the watchdog and the queues stop
    // (a running task finishes) and the presentation watchdog is joined before the decoder goes.
    {
        MutexLock lock(session.stateMutex);
        session.running.store(false);
    }
    ::shutdown(fd, SHUT_RDWR);
    watchdog.reset();
    if (queue) queue->Stop();
    if (callDecoder) callDecoder->Stop();
    // The presentation thread rereads running after each wait, which is bounded at 100 ms when
    // idle, so it leaves without a signal of its own.
    presenter.join();
    session.decoder.reset();
    return FinishAcceptedSession(shared);
}

}  // namespace

void RunMacViewerReceiveLoop(std::shared_ptr<ViewerSession> session, std::string label, MacViewerHandshake handshake) {
    // These exits come before the guards exist, so the socket is released by hand. A null session
    // has nothing to release.
    if (!session || session->closing.load()) {
        if (session) session->ReleaseSocket();
        return;
    }
    session->running.store(true);
    const CallScope callScope(session);
    // Declared after callScope and therefore destroyed before it: the socket is released and the
    // registry entry settled before the conversation is reported as finished.
    SessionEnd end(*session);
    const int fd = session->socket.load();

    // Lives until the loop returns and, being declared after the guards, goes before the socket it
    // was given is released.
    const managedaccess::Connection access(fd);
    if (!access.Allowed()) {
        Fail("Your administrator has blocked remote access on this computer.");
        return;
    }
    const std::optional<AuthHello> hello = AuthHello::Decode(handshake.hello);
    // A missing or unfinished channel or an undecodable hello ends the session without a message.
    // Past this line the hello can be dereferenced and the channel installed, which has to happen
    // before the first record is sent.
    if (!handshake.channel || !handshake.channel->IsEstablished() || !hello) return;
    session->InstallChannel(std::move(handshake.channel));
    ReceiveLoopLog()->info("[CLIENT] Encrypted session established (AES-256-GCM) with {}", label);
    AppendLog(L"[+] Encrypted session established (AES-256-GCM).");
    PostConnectPhase(ConnectPhase::kSigningIn, "");
    LogNegotiation(*hello);

    // The carried password is checked first because dropping it leaves the field empty, and only
    // an empty field lets the stored password in.
    CheckCarriedPassword(*session, handshake.hostCheckPassed);
    TakeSavedPassword(*session, handshake.hostCheckPassed);
    // Refuses a session marked as both kinds of call, and either kind if the host lacks the calls
    // bit: capabilities of 0x60 & 0x10 give 0. This comes before the identity record, so the host
    // is told nothing.
    if ((session->isCall && session->isCallRemote) ||
        ((session->isCall || session->isCallRemote) && (hello->capabilities & kCapabilityCalls) == 0)) {
        Fail("Update the other computer to use Calls.");
        SetOutgoingCallBusyFromConversation();
        return;
    }
    if (hello->build >= kMinIdentityBuild && !AnnounceIdentity(*session, fd)) return;

    Authorisation auth = Authorise(*session, fd, *hello);
    if (auth.ended || session->closing.load()) return;  // a user who gave up waiting hears no refusal
    // A connection that broke before any verdict is handled here as well, as a refusal without a
    // reason.
    if (!auth.verdict || auth.verdict->accepted == 0) {
        ReportRefusal(*session, label, auth);
        return;
    }
    // Checked before Accept, so a host that granted something else leaves no saved password, no
    // history entry and no open tab.
    switch (ConfirmPurpose(*session, *auth.verdict)) {
        case Purpose::Confirmed:
            break;
        case Purpose::CallGone:
            session->CloseSocket();
            Fail("The call ended or moved to Meetings before remote access was accepted.");
            return;
        case Purpose::Mismatch:
            Fail("The other computer did not accept the requested call purpose.");
            SetOutgoingCallBusyFromConversation();
            return;
    }
    if (!Accept(session, fd, label, *hello, auth)) return;
    // Reached only after a full run. The returns above leave the flag false, so those sessions are
    // taken out of the registry.
    if (RunSession(session, fd)) end.KeepForRecovery();
    ReceiveLoopLog()->info("[VIEWER] Session {} with {} ended.", session->id, label);
}

}  // namespace vorlyn
