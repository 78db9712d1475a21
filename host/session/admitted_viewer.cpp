/*
 * Runs one admitted viewer's session from setup to teardown on the calling thread.
 * ServeAdmittedViewer prepares the connection's state, starts a watchdog, an input receiver and
 * three push threads, then stays in SenderLoop until that returns. The flag serving carries a
 * failure forward: once it is false, the later starts are skipped and control falls through to the
 * one teardown at the end. The helper threads borrow state by reference, with running to stop them
 * and sendMutex for their writes, so they are joined before the function returns.
 */
#include "host/session/admitted_viewer.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "host/overlays/session_banner.h"
#include "host/session/broadcast/host_broadcast_engine.h"
#include "host/session/clipboard/clipboard_push_loop.h"
#include "host/session/connection_state.h"
#include "host/session/cursor/cursor_push_loop.h"
#include "host/session/host_session_log.h"
#include "host/session/interaction/host_loopback.h"
#include "host/session/interaction/remote_interaction_queue.h"
#include "host/session/media/audio_push_loop.h"
#include "host/session/peer_path.h"
#include "host/session/registry/meeting_connections.h"
#include "host/session/registry/notice_channels.h"
#include "host/session/registry/send_all_bytes.h"
#include "host/session/registry/session_log_pairs.h"
#include "host/session/send_loop.h"
#include "host/session/session_history.h"
#include "host/session/upstream_receiver.h"
#include "net/peer_watchdog.h"

namespace vorlyn {

namespace {

using namespace std::chrono_literals;

constexpr auto kWatchdogTimeout = 15000ms;
// How long the session waits for the viewer's profile and codec before it streams without them.
constexpr auto kHandshakeWait = 250ms;
constexpr auto kHandshakePoll = 2ms;

const std::shared_ptr<spdlog::logger>& Log() { return common::Logger::GetCoreLogger(); }

// A thread of the connection; false, logged, when it cannot be started.
bool StartThread(const ConnectionThreadLauncher& launch, std::thread& thread, const char* label, const char* what,
                 std::function<void()> body) {
    // Turned into false, the error leads to the teardown. Let through, it would skip the teardown
    // and destroy threads that are still joinable, which terminates the process.
    try {
        thread = launch ? launch(std::move(body)) : std::thread(std::move(body));
        return true;
    } catch (const std::system_error& error) {
        Log()->error("{}: could not start the {} thread ({}) - refusing the viewer.", label, what, error.what());
        return false;
    }
}

// Does nothing for a thread that was never started, so the teardown can call it after a refusal at
// any stage.
void Join(std::thread& thread, const char* line, const char* label) {
    if (!thread.joinable()) return;
    thread.join();
    Log()->debug(fmt::runtime(line), label);
}

// Idle time counts from the later of two marks: with lastUpstreamMs at 1000 and LastReceiveMs at
// 9000, the 15 s run from 9000. The callback borrows state and channel, so both must outlive the
// watchdog. Null means its thread could not be started.
std::unique_ptr<MacPeerWatchdog> StartWatchdog(HostConnectionState& state, const SecureChannel& channel) {
    const char* label = state.label.c_str();
    try {
        return std::make_unique<MacPeerWatchdog>(
            state.fd, [&state, &channel] { return std::max(state.lastUpstreamMs.load(), channel.LastReceiveMs()); },
            [label](std::int64_t idleMs) {
                Log()->warn(
                    "{}: [NETWORK-RECOVERY] no viewer traffic for {} ms; shut down stalled stream to allow "
                    "reconnection.",
                    label, idleMs);
            },
            kWatchdogTimeout);
    } catch (const std::system_error& error) {
        Log()->error("{}: could not start the watchdog thread ({}) - refusing the viewer.", label, error.what());
        return nullptr;
    }
}

// A viewer that reads nothing for as long as the watchdog waits is dropped like one that sends nothing: a write
// that moves no byte for that long fails, and the connection's sender ends the session. Without this a viewer
// that keeps talking but never reads would hold its sending thread for good.
void LimitSendStall(int fd) {
    // 15000 ms becomes 15 s. The cast drops fractions, and a limit of 0 would mean no limit at
    // all, so the timeout must stay at one second or more.
    constexpr auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kWatchdogTimeout);
    const timeval limit{.tv_sec = static_cast<time_t>(seconds.count()), .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

// Until the viewer has announced its profile and codec, at most kHandshakeWait from the receiver's start.
void AwaitStreamHandshake(const HostConnectionState& state) {
    const auto deadline = std::chrono::steady_clock::now() + kHandshakeWait;
    // Both announcements are needed to stop early. A viewer that sends only one of them, or
    // neither, costs the full 250 ms and is then served anyway.
    while (state.running.load() && g_appRunning.load() &&
           !(state.profileReceived.load() && state.codecReported.load()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kHandshakePoll);
    }
}

}  // namespace

// viewer.decision and viewer.channel must not be null and must stay alive for the whole call,
// because helper threads use them by reference. The socket is shut down at the end but not closed
// here.
void ServeAdmittedViewer(const AdmittedViewer& viewer, hostbroadcast::HostBroadcastEngine& engine,
                         const ConnectionThreadLauncher& launch) {
    const int fd = viewer.fd;
    const char* label = viewer.label;
    const sessionauth::Decision& decision = *viewer.decision;
    const bool meetingOrCall = decision.meeting || decision.call;
    ServedSessionHistory history({.peerId = viewer.peerId,
                                  .peer = viewer.peer,
                                  .viaRelay = viewer.viaRelay,
                                  .rowWritten = viewer.historyRecorded,
                                  .start = viewer.start});

    // Path: the address is read again; the counts steer the capture session's LAN-only stream.
    const std::string address = PeerAddress(fd);
    const ViewerPath path = ClassifyPeerPath(address);
    Log()->info("{}: peer path classified as {} (peer {}).", label, PeerPathName(path),
                address.empty() ? "?" : address);
    // The path is kept in a local, so the teardown takes off the same one that was counted here.
    CountViewerPath(path);

    HostConnectionState state(fd, label);
    state.loopback.store(IsLoopbackPeer(address));
    if (state.loopback.load()) SetHostLoopbackSession(true);

    // Meetings and calls get no banner; a loopback viewer gets one only if the variable exists,
    // whatever its value, even 0. The result is kept so that the teardown removes just what was
    // added.
    const bool bannerShown =
        !meetingOrCall && (!state.loopback.load() || std::getenv("VORLYN_BANNER_ON_LOOPBACK") != nullptr);
    if (bannerShown) sessionbanner::ViewerConnected(fd, viewer.displayName, decision.viewOnly);

    // Sends under the same sendMutex the push loops are given, so that messages do not mix on the
    // socket. The lambda borrows state, which is why the channel is unregistered before this
    // function returns.
    const auto notices = std::make_shared<NoticeChannel>(fd, [&state](const std::uint8_t* bytes, std::size_t length) {
        std::lock_guard send(state.sendMutex);
        return SendAllBytes(state.fd, bytes, length);
    });
    RegisterNoticeChannel(notices);

    state.gate = viewer.gate;
    // Both marks are set before the watchdog starts, so idle time counts from now and not from the
    // field's initial value.
    const std::int64_t nowMs = SteadyMillisecondsNow();
    state.lastTileAckMs.store(nowMs);
    state.lastUpstreamMs.store(nowMs);
    state.meetingOrCall.store(meetingOrCall);

    LimitSendStall(fd);
    // From here on every refusal goes to the teardown, which undoes whatever was done.
    std::unique_ptr<MacPeerWatchdog> watchdog = StartWatchdog(state, *viewer.channel);
    bool serving = watchdog != nullptr;

    engine.RegisterConnection(static_cast<std::uint64_t>(fd));

    bool meetingTracked = false;
    if (meetingOrCall) {
        // A guest that came too late has its socket shut down, which makes later reads and writes
        // on it fail. The result is kept because only a tracked connection is forgotten in the
        // teardown.
        meetingTracked = TrackMeetingConnection(fd, viewer.peerKey, true);
        if (!meetingTracked) {
            Log()->warn("{}: meeting ended while this guest was being admitted - dropping.", label);
            ::shutdown(fd, SHUT_RDWR);
        }
    }

    const ReceiverSetup receiverSetup{
        .viewOnly = decision.viewOnly,
        .drainLatePassword = decision.drainLatePassword,
        .peerName = viewer.displayName,
        .announceIdentity = decision.identityReceived,
    };
    std::thread receiver;
    std::thread clipboardPush;
    std::thread audioPush;
    std::thread cursorPush;
    serving = serving && StartThread(launch, receiver, label, "input receiver",
                                     [&] { InputRecvLoop(state, receiverSetup, engine); });
    // The second half of the registration comes after this wait, so that a profile and codec sent
    // in time are known before capture is started for the viewer.
    if (serving) AwaitStreamHandshake(state);

    if (serving) {
        const auto registered = engine.FinishRegistration(static_cast<std::uint64_t>(fd), viewer.viaRelay);
        if (!registered) {
            Log()->error("{}: the capture pipeline could not start ({}) - refusing the viewer.", label,
                         registered.error().ToString());
            serving = false;
        }
    }

    const std::string& threadLabel = state.label;
    // The chain stops at the first failure: if audio push cannot start, cursor push is never
    // tried, the sending block is skipped, and the teardown joins only the receiver and the
    // clipboard thread.
    serving = serving && StartThread(launch, clipboardPush, label, "clipboard push", [&] {
        ClipboardPushLoop(fd, threadLabel, state.running, state.sendMutex, decision.viewOnly, decision.callRemote);
    });
    serving = serving && StartThread(launch, audioPush, label, "audio push", [&] {
        AudioPushLoop(fd, threadLabel, state.running, state.sendMutex, state.audioWanted, state.meetingOrCall,
                      state.shareCapable);
    });
    serving = serving && StartThread(launch, cursorPush, label, "cursor push", [&] {
        CursorPushLoop(fd, threadLabel, state.running, state.sendMutex, state.cursorWanted, state.meetingOrCall,
                       state.shareCapable);
    });

    if (serving) {
        // Every viewer starts with a complete tile frame.
        engine.RequestKeyframe();
        engine.WithPublication([](hostbroadcast::Publication& publication) { publication.WantNextFrame(); });
        engine.AddSender();
        SenderLoop(state, engine);
        engine.RemoveSender();
    }

    // Teardown.
    if (state.loopback.load()) SetHostLoopbackSession(false);
    if (bannerShown) sessionbanner::ViewerDisconnected(fd);
    // Cleared before the waiters are woken and the socket is shut down, so a thread roused by
    // either finds it false already.
    state.running.store(false);
    watchdog.reset();
    engine.WakeFrameWaiters();
    ::shutdown(fd, SHUT_RDWR);  // every reader and writer of the connection fails at once

    Log()->info("{}: session teardown - joining helper threads.", label);
    Join(receiver, "{}: teardown - input receiver joined.", label);
    // Whatever this viewer's input still holds down is let go, after every command it queued.
    RemoteCommand ended;
    ended.kind = RemoteCommand::kConnectionEnded;
    ended.source = static_cast<std::uint64_t>(fd);
    RemoteInteractionQueue::Instance().Push(std::move(ended));
    Join(clipboardPush, "{}: teardown - clipboard push joined.", label);
    Join(audioPush, "{}: teardown - audio push joined.", label);
    Join(cursorPush, "{}: teardown - cursor push joined.", label);

    // Runs after a refusal too, since RegisterConnection was called whether or not the watchdog
    // had started.
    engine.UnregisterConnection(static_cast<std::uint64_t>(fd));
    UnregisterNoticeChannel(notices);
    // Unlisted so that a later connection on the same socket number is not taken for this guest.
    if (meetingTracked) ForgetMeetingConnection(fd);

    // Without a pair nothing is uploaded, and the history entry ends with an empty viewer id.
    const std::optional<SessionLogPair> logPair = TakeSessionLogPair(fd);
    if (logPair) UploadHostSessionLog(label, logPair->sessionId, logPair->viewerId);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - viewer.start).count();
    history.End(logPair ? logPair->viewerId : std::string());

    UncountViewerPath(path);
    Log()->info("[HOST] {}: session with {} ended after {} s.", label, viewer.peer, seconds);
    Log()->info("{}: session teardown complete - host still listening.", label);
}

}  // namespace vorlyn
