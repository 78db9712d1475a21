#include "viewer/record_dispatch.h"

#include <chrono>
#include <expected>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "calls/cameracall/camera_call.h"
#include "calls/supportchat/chat_record.h"
#include "calls/supportchat/viewer_support_chat.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "filexfer/file_xfer_client.h"
#include "foundation/activity_log.h"
#include "foundation/byte_reader.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "host/capture/codec/tile_frame_format.h"
#include "host/session/clipboard/clipboard_sync.h"
#include "host/session/stream/input_messages.h"
#include "host/session/stream/record_reader.h"
#include "host/session/stream/stream_tags.h"
#include "net/secure_channel.h"
#include "viewer/host_notices.h"
#include "viewer/host_records.h"
#include "viewer/session_seams.h"
#include "viewer/video_task.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {

namespace {

constexpr std::size_t kMaxHostIdentityBytes = 192;
constexpr std::size_t kMaxChatBytes = 2048;

const std::shared_ptr<spdlog::logger>& DispatchLog() { return common::Logger::GetCoreLogger(); }

std::int64_t DispatchSteadyMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ByteReader HeaderReader(const stream::RecordHead& head) { return ByteReader(head.Header()); }

void ApplyClipboardDetached(RemoteClipboardContent content) {
    DispatchLog()->info("[CLIPBOARD] Received host clipboard (type={}, {} bytes, hash 0x{:016X}) - applying.",
                        content.type, content.bytes.size(), content.hash);
    try {
        std::thread([content = std::move(content)]() mutable {
            ClipboardSync::Instance().ApplyRemoteClipboard(content.type, std::move(content.bytes), content.hash);
        }).detach();
    } catch (const std::system_error& error) {
        DispatchLog()->warn("[CLIPBOARD] No thread to apply the host clipboard ({}).", error.what());
    }
}

}  // namespace

void RecordDispatch::Run() {
    stream::SocketRecordSource source(fd_, ChannelRecvAll, ChannelDiscard);
    while (g_appRunning.load() && session_->running.load()) {
        const std::int64_t waitStart = DispatchSteadyMicroseconds();
        const std::optional<std::uint32_t> tag = stream::ReadTag(source);
        if (!tag) {
            DispatchLog()->info("[CLIENT] Connection closed by host.");
            return;
        }
        video_.loopIdleMicros.fetch_add(DispatchSteadyMicroseconds() - waitStart);
        if (Dispatch(*tag) == Outcome::End) return;
    }
}

RecordDispatch::Outcome RecordDispatch::Dispatch(std::uint32_t tag) {
    ViewerSession& session = *session_;
    stream::SocketRecordSource source(fd_, ChannelRecvAll, ChannelDiscard);
    const auto read = stream::ReadRecordHead(stream::HostToViewerKinds(), tag, source);
    if (!read) {
        // A cursor header cut short is noticed by the next tag's read, which reports the closed link.
        if (tag == stream::kTagCursor && read.error().fault == stream::RecordFault::ReadFailed) return Outcome::Continue;
        ReportHostRecordFault(tag, read.error());
        return Outcome::End;
    }
    const stream::RecordHead& head = *read;
    ByteReader fields = HeaderReader(head);

    switch (tag) {
        case stream::kTagKeepAlive:
            return Outcome::Continue;

        case stream::kTagNotice: {
            fields.Skip(4);
            const std::uint32_t code = fields.U32();
            const std::uint32_t value = fields.U32();
            ApplyHostNotice(session_, code, value);
            return Outcome::Continue;
        }

        case stream::kTagTileFrame: {
            auto payload = stream::ReadPayload(source, head.payloadLength);
            if (!payload) return Outcome::End;
            const FrameHeader header = ParseFrameHeader(std::span(head.bytes).first<kFrameHeaderBytes>());
            const std::uint64_t charge = payload->size();
            const bool posted = queue_.Post(charge, [session = session_, header, payload = std::move(*payload)] {
                if (!session->decoder) return;
                session->decoder->DecodeAndRenderFrame(header, payload.empty() ? nullptr : payload.data(), true);
                session->SendPacket({.message = stream::kMessageTileFrameAck, .lParam = header.frameNumber});
            });
            return posted ? Outcome::Continue : Outcome::End;
        }

        case stream::kTagVideoConfig:
        case stream::kTagVideoFrame:
        case stream::kTagVideoFeedback: {
            const std::int64_t readStart = DispatchSteadyMicroseconds();
            auto payload = stream::ReadPayload(source, head.payloadLength);
            if (!payload) return Outcome::End;
            const std::int64_t now = DispatchSteadyMicroseconds();
            if (tag == stream::kTagVideoFrame) video_.payloadReadMicros.fetch_add(now - readStart);
            VideoTask task{.kind = tag == stream::kTagVideoConfig  ? VideoTaskKind::Configuration
                                   : tag == stream::kTagVideoFrame ? VideoTaskKind::Frame
                                                                   : VideoTaskKind::Feedback,
                           .header = head.bytes,
                           .payload = std::move(*payload),
                           .enqueuedMicros = now};
            const std::uint64_t charge = task.payload.size();
            const bool posted =
                queue_.Post(charge, [session = session_, &video = video_, task = std::move(task)] {
                    RunVideoTask(*session, video, task);
                });
            return posted ? Outcome::Continue : Outcome::End;
        }

        case stream::kTagAudio:
        case stream::kTagMicrophone: {
            auto payload = stream::ReadPayload(source, head.payloadLength);
            if (!payload) return Outcome::End;
            fields.Skip(4);
            const std::uint32_t sequence = fields.U32();
            fields.Skip(12);
            const std::uint32_t sampleRate = fields.U32();
            const std::uint8_t channels = fields.U8();
            const std::uint8_t frameMs = fields.U8();
            const std::uint16_t member = fields.U16();
            const bool mic = tag == stream::kTagMicrophone;
            vieweraudio::Player& player = mic ? vieweraudio::Player::MicInstance() : vieweraudio::Player::Instance();
            player.SubmitOpus(session.id, mic ? member : 0,
                              {payload->data(), payload->size(), sequence, sampleRate, channels, frameMs});
            return Outcome::Continue;
        }

        case stream::kTagCursor: {
            auto payload = stream::ReadPayload(source, head.payloadLength);
            if (!payload) return Outcome::End;
            if (!payload->empty()) PostCursorShape(session.id, std::move(*payload));
            return Outcome::Continue;
        }

        case stream::kTagClipboard: {
            const ClipboardChunkHead chunk = ParseClipboardChunkHead(head.Header());
            switch (clipboard_.Place(chunk)) {
                case ClipboardReassembly::Placement::Drop:
                    return ChannelDiscard(fd_, chunk.length) ? Outcome::Continue : Outcome::End;
                case ClipboardReassembly::Placement::Overflow:
                    DispatchLog()->error("[CLIPBOARD] Host transfer exceeded the {} MB limit.", 64);
                    return Outcome::End;
                case ClipboardReassembly::Placement::Append:
                    break;
            }
            auto payload = stream::ReadPayload(source, head.payloadLength);
            if (!payload) return Outcome::End;
            if (auto content = clipboard_.Append(chunk, *payload)) ApplyClipboardDetached(std::move(*content));
            return Outcome::Continue;
        }

        case stream::kTagIdentity: {
            fields.Skip(4);
            const std::uint16_t nameBytes = fields.U16();
            const std::uint16_t organisationBytes = fields.U16();
            if (nameBytes > kMaxHostIdentityBytes || organisationBytes > kMaxHostIdentityBytes) {
                DispatchLog()->warn("[IDENTITY] Host identity claims {}+{} bytes - ignoring it.", nameBytes,
                                    organisationBytes);
                return ChannelDiscard(fd_, std::uint64_t{nameBytes} + organisationBytes) ? Outcome::Continue
                                                                                         : Outcome::End;
            }
            auto payload = stream::ReadPayload(source, head.payloadLength);
            if (!payload) return Outcome::End;
            const auto* text = reinterpret_cast<const char*>(payload->data());
            std::wstring name = Utf8ToWideBounded(text, nameBytes);
            if (name.empty()) return Outcome::Continue;
            std::wstring organisation = Utf8ToWideBounded(text + nameBytes, organisationBytes);
            session.SetPeerIdentity(std::move(name), std::move(organisation));
            AppendLog(L"[*] Connected to " + session.PeerLabel() + L".");
            PostSessionsChanged();
            return Outcome::Continue;
        }

        case stream::kTagFileTransfer: {
            auto payload = stream::ReadPayload(source, head.payloadLength);
            if (!payload) return Outcome::End;
            if (const std::shared_ptr<fx::FileXferClient> client = session.fileClient) {
                if (const auto header = fx::ParseFxHeader(head.Header())) client->OnMessage(*header, std::move(*payload));
            }
            return Outcome::Continue;
        }

        case stream::kTagChat:
            return Chat(head);

        case stream::kTagCameraCall: {
            // A camera-call message the host may not send here cannot be trusted to frame the rest of the stream.
            const remotecamera::Header header =
                remotecamera::DecodeHeader(head.Header().first<remotecamera::kHeaderBytes>());
            std::shared_ptr<remotecamera::Endpoint> endpoint = session.RemoteCamera();
            if (!remotecamera::Valid(header) || !session.remoteCameraAvailable.load() || !endpoint) {
                return Outcome::End;
            }
            auto payload = stream::ReadPayload(source, header.payloadLength);
            if (!payload) return Outcome::End;
            remotecamera::Receive(endpoint, header, std::move(*payload));
            return Outcome::Continue;
        }

        case stream::kTagCallRoster: {
            auto entries = stream::ReadPayload(source, head.payloadLength);
            if (!entries) return Outcome::End;
            return calls_.Roster(head.Header(), *entries) ? Outcome::Continue : Outcome::End;
        }

        case stream::kTagCameraFrame:
        case stream::kTagShareFrame: {
            auto payload = stream::ReadPayload(source, head.payloadLength);
            if (!payload) return Outcome::End;
            return calls_.Picture(head.Header(), std::move(*payload)) ? Outcome::Continue : Outcome::End;
        }

        default:
            // A row of the record table that this loop does not read is as untrusted as an unknown tag.
            ReportHostRecordFault(tag, stream::RecordError{.fault = stream::RecordFault::UnknownTag});
            return Outcome::End;
    }
}

// A joining session's lines are the meeting's chat; any other session's are its support chat. A text of a length
// neither takes is read past.
RecordDispatch::Outcome RecordDispatch::Chat(const stream::RecordHead& head) {
    const bool meeting = session_->joinsConversation;
    if (head.payloadLength > kMaxChatBytes || (meeting && head.payloadLength == 0)) {
        return ChannelDiscard(fd_, head.payloadLength) ? Outcome::Continue : Outcome::End;
    }
    stream::SocketRecordSource source(fd_, ChannelRecvAll, ChannelDiscard);
    auto text = stream::ReadPayload(source, head.payloadLength);
    if (!text) return Outcome::End;
    if (meeting) {
        calls_.MeetingChat(head.Header(), *text);
    } else if (auto chat = chatwire::ReadSupport(head.Header(), *text)) {
        // A record that is no support chat is ignored; the stream goes on behind it.
        supportchat::viewer::OnMessage(session_->id, static_cast<std::uint16_t>(chat->kind), chat->id,
                                       std::move(chat->text));
    }
    return Outcome::Continue;
}

}  // namespace vorlyn
