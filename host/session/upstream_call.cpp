/*
 * Handles the chat, camera, share and microphone records and the call-related input packets that a
 * connection sends up. session.memberId ties them together: HandleCallDeviceState fills it by
 * joining the CallRegistry, LeaveCall sets it back to 0, and 0 means the connection holds no seat.
 * Media from a seated member is stamped with that id, relayed through the registry and also handed
 * to this machine's own call code. The record handlers consume the payload even when they drop the
 * content, so the next record starts where the reader expects it, and they return false only when
 * reading or draining fails.
 */
#include <string>
#include <vector>

#include "calls/hostmedia/host_call_inbound.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "calls/wire/media_class.h"
#include "calls/wire/media_records.h"
#include "calls/supportchat/chat_record.h"
#include "calls/supportchat/host_support_chat.h"
#include "foundation/byte_writer.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "host/session/registry/meeting_connections.h"
#include "host/session/stream/control_packets.h"
#include "host/session/upstream_handlers.h"
#include "platform/clock.h"

namespace vorlyn {

namespace {

using hostcall::CallRegistry;

const std::shared_ptr<spdlog::logger>& UpstreamCallLog() { return common::Logger::GetCoreLogger(); }

// Payload limits for this file's handlers. A record above its maximum is drained unread into
// memory and the connection goes on.
constexpr std::uint64_t kMaxChatBytes = 2048;
constexpr std::uint64_t kMaxCameraFrameBytes = 524288;
constexpr std::uint64_t kMaxShareFrameBytes = 2097152;
constexpr std::uint64_t kMaxMicrophoneBytes = 8192;
constexpr std::uint64_t kMinMicrophoneBytes = 3;
constexpr std::uint64_t kChatDropLogEvery = 20;
constexpr std::uint32_t kCameraDropLogEvery = 300;
constexpr std::int64_t kCallNsPerMs = 1'000'000;

// Where the relaying host writes the author's member id in a chat header.
constexpr std::size_t kChatSenderOffset = 4;
// The conversation this machine hosts, as its voices reach the call audio player.
constexpr std::uint64_t kHostedConversation = 0;

// Camera frames dropped because the person at this machine has not allowed them, over every connection.
std::atomic<std::uint32_t> g_cameraDrops{0};

// The record as it is relayed: the header with the member id written in, then the payload.
std::vector<std::uint8_t> Relayed(const stream::RecordHead& head, std::size_t senderOffset, std::uint16_t member,
                                  const std::vector<std::uint8_t>& payload) {
    // Copies the header because the head is const and the id has to be overwritten. The two bytes
    // at senderOffset must lie inside the header, as subspan does not check its range. Whatever id
    // the peer put there is replaced, so a member cannot speak under another's id.
    std::vector<std::uint8_t> record(head.Header().begin(), head.Header().end());
    SpanWriter(std::span(record).subspan(senderOffset, 2)).U16(member);
    record.insert(record.end(), payload.begin(), payload.end());
    return record;
}

// Calls and their media need the call features switched on, except on a meeting connection.
bool CallFeaturesAllow(const UpstreamSession& session) {
    return session.MeetingOrCall() || settings::CallFeaturesEnabled();
}

void RelayMemberChat(UpstreamSession& session, const stream::RecordHead& head,
                     const std::vector<std::uint8_t>& text) {
    auto& calls = CallRegistry::Instance();
    // Tested before the limiter, so lines from a muted member do not use up the allowance.
    if (!calls.ChatAllowed(session.memberId)) {
        UpstreamCallLog()->info("{}: dropped a chat line from participant {} - the host turned their chat off.",
                                session.Label(), session.memberId);
        return;
    }
    if (!session.chat.Take(SteadyMillisecondsNow())) {
        // The count before this drop decides on logging, so the first drop is logged at once and
        // then every twentieth: drops 1, 21, 41 and so on, with the message showing the count
        // after the increment.
        const std::uint64_t before = session.chat.drops++;
        if (before % kChatDropLogEvery == 0) {
            UpstreamCallLog()->warn("{}: participant {} is sending chat faster than {}/s - dropping lines ({} so far).",
                                    session.Label(), session.memberId, static_cast<int>(ChatLimiter::kPerSecond),
                                    session.chat.drops);
        }
        return;
    }
    // Other members get the complete record with the sender's id in it, while this machine's chat
    // gets the id and text as separate values.
    const std::vector<std::uint8_t> record = Relayed(head, kChatSenderOffset, session.memberId, text);
    calls.RelayFrom(session.memberId, record.data(), record.size());
    hostcall::HostCallChatReceived(session.memberId, chatwire::DecodeHeader(head.Header()).id, text.data(),
                                   text.size());
}

}  // namespace

// Splits chat by connection. A member's text goes to the call through RelayMemberChat; a meeting
// connection that has no seat yet has its text read and discarded; any other connection is treated
// as support chat. Empty text is dropped on the call side, but on the support side it still
// reaches ReadSupport, which sees the header as well.
bool HandleChat(UpstreamSession& session, const stream::RecordHead& head) {
    const std::uint64_t length = head.payloadLength;
    const bool member = session.memberId != 0;
    if (member || session.MeetingOrCall()) {
        if (length == 0 || length > kMaxChatBytes) return session.link.Drain(length);
        const auto text = session.link.ReadPayload(length);
        if (!text) return false;
        if (member) RelayMemberChat(session, head, *text);
        return true;
    }
    if (length > kMaxChatBytes) return session.link.Drain(length);
    const auto text = session.link.ReadPayload(length);
    if (!text) return false;
    // A record that is no support chat is ignored; the stream goes on behind it.
    if (auto chat = chatwire::ReadSupport(head.Header(), *text)) {
        supportchat::host::OnMessage(session.chatPeer, static_cast<std::uint16_t>(chat->kind), chat->id,
                                     std::move(chat->text));
    }
    return true;
}

bool HandleCameraFrame(UpstreamSession& session, const stream::RecordHead& head) {
    const std::uint64_t length = head.payloadLength;
    if (length == 0) return true;
    if (length > kMaxCameraFrameBytes) return session.link.Drain(length);
    // Read before the seat and permission checks, since returning earlier would leave the frame's
    // bytes in the stream to be taken for the next record.
    const auto frame = session.link.ReadPayload(length);
    if (!frame) return false;
    if (session.memberId == 0) return true;
    auto& calls = CallRegistry::Instance();
    if (!calls.CameraAllowed(session.memberId)) {
        // fetch_add returns the old count, so adding 1 gives this drop's own number, unique even
        // when several connections drop at once. Drops 1, 300, 600 and so on are logged.
        const std::uint32_t drops = g_cameraDrops.fetch_add(1) + 1;
        if (drops == 1 || drops % kCameraDropLogEvery == 0) {
            UpstreamCallLog()->warn(
                "{}: dropped camera frame from participant {} - not approved by the local user ({} dropped).",
                session.Label(), session.memberId, drops);
        }
        return true;
    }
    auto header = ReadCameraHeader(head.Header());
    if (!header) return true;
    // The parsed header gets the same id that Relayed writes into the raw bytes, so local display
    // and remote members agree on the sender.
    header->sender = session.memberId;
    const std::vector<std::uint8_t> record = Relayed(head, hostcall::kPictureSenderOffset, session.memberId, *frame);
    calls.RelayFrom(session.memberId, record.data(), record.size());
    // Decides only about the local hand-over; the relay above has already taken place.
    if (calls.IsCameraForwarded(session.memberId)) {
        hostcall::HostCallVideoReceived(*header, frame->data(), frame->size());
    }
    return true;
}

// Accepts share frames from the current presenter only. Frames still arriving from a member who is
// no longer presenting are read and dropped without ending the connection.
bool HandleShareFrame(UpstreamSession& session, const stream::RecordHead& head) {
    const std::uint64_t length = head.payloadLength;
    if (length == 0 || length > kMaxShareFrameBytes) return session.link.Drain(length);
    const auto frame = session.link.ReadPayload(length);
    if (!frame) return false;
    auto& calls = CallRegistry::Instance();
    // The zero test keeps a connection without a seat from ever matching the presenter id.
    if (session.memberId == 0 || session.memberId != calls.PresenterId()) return true;
    auto header = ReadCameraHeader(head.Header());
    if (!header) return true;
    header->sender = session.memberId;
    const std::vector<std::uint8_t> record = Relayed(head, hostcall::kPictureSenderOffset, session.memberId, *frame);
    calls.RelayShare(session.memberId, record.data(), record.size());
    hostcall::HostCallShareReceived(*header, frame->data(), frame->size());
    return true;
}

// Plays a voice packet here and, for a seated member, relays it. The seat is checked only after
// playback, so a connection with no seat is still heard on this machine, under member id 0.
bool HandleMicrophone(UpstreamSession& session, const stream::RecordHead& head) {
    const std::uint64_t length = head.payloadLength;
    if (length == 0 || length > kMaxMicrophoneBytes) return session.link.Drain(length);
    const auto opus = session.link.ReadPayload(length);
    if (!opus) return false;
    // Packets of 1 or 2 bytes are dropped here rather than drained above; either way their bytes
    // have been consumed.
    if (length < kMinMicrophoneBytes || !CallFeaturesAllow(session)) return true;

    const auto header = ReadAudioPacketHeader(head.Header());
    if (!header) return true;
    vieweraudio::Player::MicInstance().SubmitOpus(kHostedConversation, session.memberId,
                                                  {.bytes = opus->data(),
                                                   .length = opus->size(),
                                                   .sequence = header->sequence,
                                                   .sampleRate = header->sampleRate,
                                                   .channels = header->channels,
                                                   .frameMs = header->frameMs});
    if (session.memberId == 0) return true;
    auto& calls = CallRegistry::Instance();
    calls.NoteVoiceActivity(session.memberId);
    const std::vector<std::uint8_t> record = Relayed(head, hostcall::kAudioSenderOffset, session.memberId, *opus);
    calls.RelayFrom(session.memberId, record.data(), record.size());
    return true;
}

// Brings the seat in line with what the viewer reports. Wanting a seat without having one joins,
// no longer wanting one leaves, and a repeated report only refreshes the device flags.
void HandleCallDeviceState(UpstreamSession& session, const stream::InputPacket& packet) {
    auto& calls = CallRegistry::Instance();
    const bool meeting = session.MeetingOrCall();
    // Ignored on a connection with a gate, when call features do not allow it, and on an ordinary
    // connection while the host's meeting is active.
    if (session.connection.gate || !CallFeaturesAllow(session) || (!meeting && calls.HostMeetingActive())) return;
    const stream::CallDeviceState state = stream::CallDeviceStateOf(packet);
    if (state.seatWanted && session.memberId == 0) {
        std::string name = session.peerName.empty() ? session.connection.label : session.peerName;
        // The callback captures the link's sender and not the session, so relaying to this member
        // does not touch session state. The last argument is the moderation LeaveCall kept from an
        // earlier seat, or null when there is none.
        session.memberId = calls.Join(
            std::move(name),
            [sender = session.link.Sender()](const std::uint8_t* bytes, std::size_t length) {
                return sender->Send(bytes, length);
            },
            meeting, session.moderation ? &*session.moderation : nullptr);
        // Join returns 0 when it gives no seat, which leaves the session as it was and lets a
        // later report try again.
        if (session.memberId == 0) {
            UpstreamCallLog()->warn("{}: call is full - viewer not admitted.", session.Label());
        } else if (meeting) {
            NoteMeetingParticipant(session.Socket(), session.memberId);
        }
    } else if (!state.seatWanted && session.memberId != 0) {
        LeaveCall(session);
    }
    // Reached without a seat after leaving, after a failed join, or when none was wanted; there is
    // then no member to set flags for.
    if (session.memberId == 0) return;
    calls.SetDeviceState(session.memberId, state.microphoneOn, state.cameraOn);
    calls.SetShareCapable(session.memberId, state.canPresent);
    session.connection.shareCapable.store(state.canPresent);
}

void HandleCameraPermission(UpstreamSession& session, const stream::InputPacket& packet) {
    if (session.memberId == 0 || !CallFeaturesAllow(session)) return;
    // The local user is asked only when the registry returns true, so not every request leads to a
    // prompt.
    if (CallRegistry::Instance().RequestCameraPermission(session.memberId, packet.wParam != 0)) {
        hostcall::AskCameraPermission(session.memberId);
    }
}

// A member's share requests are limited: over the limit a request to present is dropped (the member asks again)
// while a withdrawal still applies, and the flood is logged once with its count instead of line by line.
void HandleShareRequest(UpstreamSession& session, const stream::InputPacket& packet) {
    if (session.memberId == 0 || !session.MeetingOrCall()) return;
    const bool wants = packet.wParam != 0;
    const std::int64_t nowNs = platform::SteadyNanoseconds();
    auto& calls = CallRegistry::Instance();
    // The limiter counts in milliseconds and the flood tracker in nanoseconds: 2,500,000,000 ns is
    // passed here as 2500.
    if (!session.shareRequests.Take(nowNs / kCallNsPerMs)) {
        if (session.shareFlood.Check(true, nowNs)) {
            UpstreamCallLog()->warn(
                "{}: participant {} sends share requests faster than {}/s - dropping requests to present.",
                session.Label(), session.memberId, static_cast<int>(ShareRequestLimiter::kPerSecond));
        }
        if (!wants) calls.RequestShare(session.memberId, false);
        return;
    }
    // Reports a request within the limit, so the tracker can notice that the flood has ended.
    session.shareFlood.Check(false, nowNs);
    const bool presents = calls.RequestShare(session.memberId, wants);
    // The request has already been applied; only its log line is left out while the flood counts
    // as active.
    if (session.shareFlood.Active()) return;
    UpstreamCallLog()->info(
        "{}: participant {} {}.", session.Label(), session.memberId,
        presents ? "is presenting"
                 : (wants ? "asked to share (waiting for the host)" : "stopped sharing / withdrew its request"));
}

// A non-zero lParam selects the share stream, zero the camera. Only the low 16 bits of wParam are
// passed on, so 0x10002 becomes 2.
void HandleCallKeyframeRequest(UpstreamSession& session, const stream::InputPacket& packet) {
    if (session.memberId == 0) return;
    CallRegistry::Instance().RequestStreamKeyframe(
        packet.lParam != 0 ? hostcall::MediaClass::kShare : hostcall::MediaClass::kCamera,
        static_cast<std::uint16_t>(packet.wParam & 0xFFFF));
}

// Gives up the seat; a second call does nothing. The moderation is taken while the id is still
// seated and kept in the session, where HandleCallDeviceState hands it to the next Join, so
// leaving and rejoining does not shed it.
void LeaveCall(UpstreamSession& session) {
    if (session.memberId == 0) return;
    auto& calls = CallRegistry::Instance();
    session.moderation = calls.TakeModeration(session.memberId);
    calls.Leave(session.memberId);
    session.memberId = 0;
}

}  // namespace vorlyn
