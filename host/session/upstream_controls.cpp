/*
 * Carries out the input packets of one viewer connection. HandleInputPacket separates control
 * requests from plain input and passes a control to a small function that changes the connection's
 * atomics, process-wide streaming state or the engine's capture session. Input and action commands
 * are not performed here but queued as a RemoteCommand through session.Queue. A packet blocked by
 * the connection's gate or by session.refusal is dropped and the connection goes on; a false from
 * HandleInputPacket is what ends it.
 */
#include <sys/socket.h>

#include <cstdio>
#include <string>

#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "foundation/process/local_device_id.h"
#include "calls/supportchat/host_support_chat.h"
#include "host/privacy/host_privacy.h"
#include "host/overlays/session_banner.h"
#include "host/session/lenient_utf8.h"
#include "host/session/registry/meeting_connections.h"
#include "host/session/registry/session_log_pairs.h"
#include "host/session/stream/control_packets.h"
#include "host/session/upstream_handlers.h"
#include "net/secure_channel.h"
#include "platform/clock.h"

namespace vorlyn {

namespace {

const std::shared_ptr<spdlog::logger>& UpstreamControlsLog() { return common::Logger::GetCoreLogger(); }

// The profile is shared, so the first report of a joining viewer does not overwrite it unless that
// viewer owns the feedback. Example: the shared profile is 2 and a joining viewer that is not the
// owner requests 0. before and after are both 2 and the log says "retained on join". If it
// requests 0 again, profileReceived is set, so the exchange turns 2 into 0.
void StreamingProfile(UpstreamSession& session, const stream::InputPacket& packet) {
    if (!stream::IsValidStreamingProfileFlags(packet.extra2)) {
        UpstreamControlsLog()->warn("{}: ignoring invalid streaming profile request flags={}.", session.Label(),
                                    packet.extra2);
        return;
    }
    const int requested = stream::StreamingProfileFromFlags(packet.extra2);
    // Must be read before profileReceived is stored below, or a first report would look like a
    // repeated one and be applied.
    const bool apply = session.connection.profileReceived.load() || session.engine.FeedbackOwner() == session.Socket();
    const std::int32_t before = apply ? g_networkProfile.exchange(requested) : g_networkProfile.load();
    const std::int32_t after = apply ? requested : before;
    // Counts retained requests too. It follows the exchange, so code that sees the new count finds
    // the profile this request, or a later one, has settled.
    g_profileHandshakeSeq.fetch_add(1);
    session.connection.profileReceived.store(true);
    UpstreamControlsLog()->info("{}: viewer requested streaming profile {} (shared {} -> {}, {}).", session.Label(),
                                requested, before, after, apply ? "applied" : "retained on join");
}

// An ack is noted under the connection's own id whoever sends it, but telemetry takes it just from
// the feedback owner, so acks of several viewers for the same frame do not mix there.
void TileFrameAck(UpstreamSession& session, const stream::InputPacket& packet) {
    session.connection.lastTileAckMs.store(SteadyMillisecondsNow());
    session.connection.lastTileAckFrame.store(packet.lParam);
    session.engine.Capture().NoteViewerTileAck(session.ConnectionId(), packet.lParam);
    if (session.engine.FeedbackOwner() == session.Socket()) session.engine.Capture().Telemetry().OnClientAck(packet.lParam);
}

// The keyframe goes through the engine, which coalesces every viewer's requests; the report is logged when the
// viewer starts sending them and, with their count, once they stop.
void NoReferenceFrame(UpstreamSession& session) {
    // Stands outside the log condition, so a repeated report still asks for a keyframe when it is
    // not logged.
    session.engine.RequestKeyframe();
    if (session.noReferenceReports.Check(true, platform::SteadyNanoseconds())) {
        UpstreamControlsLog()->warn("{}: viewer reported no reference frame - forcing a keyframe.", session.Label());
    }
}

void ActionCommand(UpstreamSession& session, const stream::InputPacket& packet) {
    // The command is dropped, not held back: nothing sent during an elevation consent is replayed
    // once the consent ends.
    if (g_elevationConsentActive.load() || session.connection.gate) return;
    if (session.refusal.Refuses("an action command")) return;
    RemoteCommand command;
    command.kind = RemoteCommand::kAction;
    command.packet = packet;
    session.Queue(std::move(command));
}

// The capture session is told the state on each report, while the keyframe and the log lines need
// a change. exchange returns the former state in the same step that stores the new one.
void VideoWanted(UpstreamSession& session, const stream::InputPacket& packet) {
    const bool active = packet.wParam != 0;
    const bool previous = session.connection.tabActive.exchange(active);
    session.engine.Capture().SetViewerVideoActive(session.ConnectionId(), active);
    if (active == previous) return;
    if (active) {
        // The stream resumes from a keyframe, which the viewer can decode without the frames it
        // did not get while in the background.
        session.engine.Capture().ForceVideoKeyframe(false);
        UpstreamControlsLog()->info("{}: viewer tab activated - full-rate stream resumed.", session.Label());
    } else {
        UpstreamControlsLog()->info("{}: viewer tab backgrounded - trickling at ~1 FPS.", session.Label());
    }
}

void AudioChannel(UpstreamSession& session, const stream::InputPacket& packet) {
    const bool on = packet.wParam != 0;
    // Equal old and new values mean the request repeats the current state. The stored flag is the
    // whole effect here; no call to the engine follows.
    if (session.connection.audioWanted.exchange(on) == on) return;
    UpstreamControlsLog()->info("{}: viewer turned audio {}.", session.Label(), on ? "ON" : "OFF");
}

void CursorChannel(UpstreamSession& session, const stream::InputPacket& packet) {
    const bool on = packet.wParam != 0;
    // A repeated request returns here, so the capture session hears of the cursor channel just
    // when this connection's wish changes.
    if (session.connection.cursorWanted.exchange(on) == on) return;
    UpstreamControlsLog()->info("{}: viewer turned the cursor-shape channel {}.", session.Label(), on ? "ON" : "OFF");
    session.engine.Capture().SetCursorChannelActive(on);
}

// The byte that follows the request is read whatever becomes of it. A view-only or meeting connection may not
// switch privacy mode, just as it may not ask for rights.
bool PrivacyMode(UpstreamSession& session) {
    std::uint8_t on = 0;
    // Without this byte the start of the next record is unknown, so a failed read ends the
    // connection. The refusals below return true because the byte has been consumed and the stream
    // is still in step.
    if (!session.link.Read(std::span(&on, 1))) return false;
    if (session.connection.gate) return true;
    if (session.refusal.Refuses("a privacy mode request")) return true;
    UpstreamControlsLog()->info("{}: Privacy Mode requested ({}).", session.Label(), on != 0 ? "ON" : "OFF");
    if (on == 0) {
        // Zero disables and any other value enables. A failed Enable is logged and leaves the
        // connection open.
        hostprivacy::Disable();
    } else if (!hostprivacy::Enable()) {
        UpstreamControlsLog()->warn("{}: Privacy Mode could not be enabled - see [PRIVACY] above.", session.Label());
    }
    return true;
}

void ElevationRequest(UpstreamSession& session) {
    if (session.connection.gate) return;
    if (session.refusal.Refuses("an elevation request")) return;
    UpstreamControlsLog()->info("{}: Viewer requested UAC Elevation.", session.Label());
    session.elevation.Ask();
}

// Turns a running connection into a meeting one. StartUp may already have joined it to support
// chat, since this packet arrives later, so PeerLeft takes it out again.
void MeetingSession(UpstreamSession& session) {
    if (session.connection.gate) return;
    session.connection.meetingOrCall.store(true);
    supportchat::host::PeerLeft(session.chatPeer);
    const SecureChannel* channel = SecureChannelFor(session.Socket());
    // SecureChannelFor can return null, in which case the connection is tracked with an empty
    // fingerprint.
    const std::string fingerprint = channel != nullptr ? channel->PeerFingerprint() : std::string();
    if (TrackMeetingConnection(session.Socket(), fingerprint, false)) {
        UpstreamControlsLog()->info("{}: session declared itself a meeting - control channels off.", session.Label());
        AppendLog(L"[+] A meeting participant joined (watch-only).");
    } else {
        // The shutdown is what drops the connection: this function has no result and
        // HandleInputPacket still returns true, so the receiver ends when its next read fails.
        UpstreamControlsLog()->warn("{}: device is banned from this meeting - dropping.", session.Label());
        ::shutdown(session.Socket(), SHUT_RDWR);
    }
}

// Just reports the end. The connection closes because the dispatch returns false right after this
// call.
void SessionEnd(UpstreamSession& session, const stream::InputPacket& packet) {
    const std::wstring name = session.peerName.empty() ? L"The remote user" : LenientUtf8ToWide(session.peerName);
    UpstreamControlsLog()->info("{}: [SESSION-END] viewer closed the session deliberately (reason {}).",
                                session.Label(), packet.wParam);
    AppendLog(L"[-] " + name + L" closed the session.");
}

void CodecCapabilities(UpstreamSession& session, const stream::InputPacket& packet) {
    // An ordered comparison: a codec value above kCodecHevc also counts as HEVC capable.
    const bool hevcCapable = packet.wParam >= stream::kCodecHevc;
    // The engine answers with the codec shared by its viewers, which can differ from what this
    // viewer supports, hence the two codecs in the log line. The report goes in before the
    // sequence number and codecReported change, so code watching either finds it already taken
    // into account.
    const bool sharedHevc = session.engine.ReportVideoCodec(session.Socket(), hevcCapable);
    g_videoCodecHandshakeSeq.fetch_add(1);
    session.connection.codecReported.store(true);
    UpstreamControlsLog()->info("{}: conn={} viewer supports {}; shared video codec is {}.", session.Label(),
                                session.Socket(), hevcCapable ? "H.265/HEVC" : "H.264",
                                sharedHevc ? "H.265/HEVC" : "H.264");
}

void CompressedStream(UpstreamSession& session) {
    // The switch is process-wide and is not turned off here. exchange lets the first request log
    // the change and later ones return.
    if (g_zstdEnabled.exchange(true)) return;
    UpstreamControlsLog()->info(
        "{}: viewer decodes zstd streams - frame payloads switch from LZ4 blocks to a continuous stream.",
        session.Label());
}

void SessionLogTag(UpstreamSession& session, const stream::InputPacket& packet) {
    // Room for 16 hex digits and the terminator, which fits any 64-bit value. Zero padding keeps
    // the width fixed: 0x1a2b becomes "0000000000001a2b".
    char tag[17] = {};
    std::snprintf(tag, sizeof(tag), "%016llx", static_cast<unsigned long long>(packet.wParam));
    // An lParam below 1 carries no viewer id; the pair then holds an empty one and the log shows
    // "?".
    const std::string viewerId = packet.lParam >= 1 ? std::to_string(packet.lParam) : std::string();
    NoteSessionLogPair(session.Socket(), SessionLogPair{.sessionId = tag, .viewerId = viewerId});
    UpstreamControlsLog()->info("{}: [LOG-PAIR] Session log tag {} (viewer {} -> host {}).", session.Label(), tag,
                                viewerId.empty() ? "?" : viewerId, g_my_device_id_str);
}

void RecordingState(UpstreamSession& session, const stream::InputPacket& packet) {
    // A malformed packet is dropped and leaves the banner as it was; of the accepted values, 1
    // means recording.
    if (packet.wParam > 1 || packet.lParam != 0) return;
    sessionbanner::SetRecording(session.ConnectionId(), packet.wParam == 1);
}

// Reached by packets that are no host control and by controls without a case in the switch.
void Input(UpstreamSession& session, const stream::InputPacket& packet) {
    if (session.refusal.Refuses("remote input") || g_elevationConsentActive.load()) return;
    // PaceFileTransfer reads this time to let input go ahead of file chunks. With input at 10000
    // ms, a chunk at 11400 sleeps 20 ms and one at 11600 just yields. Refused input has returned
    // above and does not slow a transfer.
    g_lastInputFromViewerMs.store(SteadyMillisecondsNow());
    RemoteCommand command;
    command.kind = RemoteCommand::kInput;
    command.packet = packet;
    session.Queue(std::move(command));
}

}  // namespace

bool HandleInputPacket(UpstreamSession& session, const stream::InputPacket& packet) {
    // Another packet is the sign that the run of no-reference reports may be over, which
    // Check(false) takes note of. Testing Active first spares ordinary packets the clock read.
    if (session.noReferenceReports.Active() && packet.message != stream::kMessageNoReferenceFrame) {
        session.noReferenceReports.Check(false, platform::SteadyNanoseconds());
    }
    // Asked before the switch, so a packet it rejects is treated as input even if its message
    // value matches a case below.
    if (!stream::IsHostControl(packet)) {
        Input(session, packet);
        return true;
    }
    switch (packet.message) {
        case stream::kMessageStreamingProfile: StreamingProfile(session, packet); break;
        case stream::kMessageTileFrameAck: TileFrameAck(session, packet); break;
        // Bytes follow this packet, as with the privacy mode request, so the handler's result is
        // returned: a failed read must end the connection.
        case stream::kMessageClipboardChunk: return HandleClipboardChunk(session, packet);
        case stream::kMessageNoReferenceFrame: NoReferenceFrame(session); break;
        case stream::kMessageActionCommand: ActionCommand(session, packet); break;
        case stream::kMessageVideoWanted: VideoWanted(session, packet); break;
        case stream::kMessageAudioChannel: AudioChannel(session, packet); break;
        case stream::kMessageCursorChannel: CursorChannel(session, packet); break;
        case stream::kMessageCallDeviceState: HandleCallDeviceState(session, packet); break;
        case stream::kMessageCameraPermission: HandleCameraPermission(session, packet); break;
        case stream::kMessagePrivacyMode: return PrivacyMode(session);
        case stream::kMessageElevationRequest: ElevationRequest(session); break;
        case stream::kMessageMeetingSession: MeetingSession(session); break;
        case stream::kMessageScreenShareRequest: HandleShareRequest(session, packet); break;
        case stream::kMessageSessionEnd: SessionEnd(session, packet); return false;
        case stream::kMessageCodecCapabilities: CodecCapabilities(session, packet); break;
        case stream::kMessageCompressedStream: CompressedStream(session); break;
        case stream::kMessageSessionLogTag: SessionLogTag(session, packet); break;
        case stream::kMessageCallKeyframeRequest: HandleCallKeyframeRequest(session, packet); break;
        case stream::kMessageRecordingState: RecordingState(session, packet); break;
        case stream::kMessageViewerBuild:
            if (stream::WantsDisplayNotices(packet)) session.connection.displayNoticesWanted.store(true);
            break;
        default: Input(session, packet); break;
    }
    return true;
}

}  // namespace vorlyn
