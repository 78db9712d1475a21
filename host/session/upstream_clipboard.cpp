/*
 * Receives clipboard content in two forms, `CLIP` records and chunks announced by input packets,
 * and gathers both in session.clipboard until a chunk's flags mark the content complete. A
 * completed `CLIP` push is applied on a detached thread. Completed chunked content is kept as a
 * file manifest, used to finish a waiting paste, or queued as a command. Refused chunks are
 * drained so that the stream stays aligned with the next record.
 */
#include <string>

#include "foundation/activity_log.h"
#include "foundation/byte_reader.h"
#include "foundation/logger.h"
#include "host/session/clipboard/clip_transfer.h"
#include "host/session/clipboard/clipboard_sync.h"
#include "host/session/registry/detached_work.h"
#include "host/session/stream/control_packets.h"
#include "host/session/upstream_handlers.h"

namespace vorlyn {

namespace {

const std::shared_ptr<spdlog::logger>& UpstreamClipboardLog() { return common::Logger::GetCoreLogger(); }

constexpr std::uint8_t kTypeText = static_cast<std::uint8_t>(ClipboardPayloadType::kText);
constexpr std::uint8_t kTypeImage = static_cast<std::uint8_t>(ClipboardPayloadType::kImage);
constexpr std::uint8_t kTypeManifest = static_cast<std::uint8_t>(ClipboardPayloadType::kFileManifest);
constexpr std::uint64_t kPasteAction = 5;

// A remote-control connection inside a call may hand over text and images only.
bool GateAllowsType(const UpstreamSession& session, std::uint32_t type) {
    return !session.connection.gate || type == kTypeText || type == kTypeImage;
}

// The "CLIP" header: u8 type at 4, u8 chunk flags at 5, u16 chunk index at 6, u32 length at 8, u64 hash at 12.
struct ClipboardRecordHeader {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint16_t index = 0;
    std::uint64_t hash = 0;
};

// Skips the tag and also the length at 8, because the caller takes the length from the record
// head.
ClipboardRecordHeader ParseClipboardRecordHeader(std::span<const std::uint8_t> header) {
    ByteReader in(header);
    in.Skip(4);
    ClipboardRecordHeader parsed;
    parsed.type = in.U8();
    parsed.flags = in.U8();
    parsed.index = in.U16();
    in.Skip(4);
    parsed.hash = in.U64();
    return parsed;
}

// Applies a content the viewer pushed with "CLIP", on a thread of its own; a remote-control connection's content
// only while its gate stays open.
void ApplyPushedContent(UpstreamSession& session) {
    // Type and hash are read before Take hands the content away, so they do not depend on what
    // Take leaves behind.
    const std::uint8_t type = session.clipboard.Type();
    const std::uint64_t hash = session.clipboard.Hash();
    UpstreamClipboardLog()->info(
        "[CLIPBOARD] Received clipboard from {} (type={}, {} bytes, hash 0x{:016X}) - applying.", session.Label(), type,
        session.clipboard.Size(), hash);
    // The lambda captures the gate and the content but not the session, so the thread can go on
    // working after the session has moved on. It is mutable because the content is moved out of
    // its capture.
    StartDetached([gate = session.connection.gate, type, hash, content = session.clipboard.Take()]() mutable {
        if (!gate) {
            ClipboardSync::Instance().ApplyRemoteClipboard(type, std::move(content), hash);
            return;
        }
        // The mutex is held across both the check and the apply, so a revocation made under the
        // same mutex cannot fall between them.
        MutexLock hold(gate->mutex);
        if (!gate->revoked.load()) ClipboardSync::Instance().ApplyRemoteClipboard(type, std::move(content), hash);
    });
}

// Records which files the viewer has copied without fetching them; the transfer waits for a paste.
// A manifest that cannot be parsed leaves the pending one untouched.
void AnnounceManifest(UpstreamSession& session, const std::vector<std::uint8_t>& content, std::uint64_t hash) {
    cliptransfer::PendingManifest manifest;
    if (!cliptransfer::ParseManifest(content, manifest)) {
        UpstreamClipboardLog()->warn("[CLIP-TRANSFER] Malformed file manifest from {} - ignored.", session.Label());
        return;
    }
    // Hash and owner come from the transfer and the connection, not from the manifest's content,
    // so they are filled in after parsing.
    manifest.hash = hash;
    manifest.ownerSocket = session.Socket();
    cliptransfer::SetPendingManifest(manifest);
    UpstreamClipboardLog()->info(
        "[CLIP-TRANSFER] {} announced {} file(s), {} bytes (hash 0x{:016X}). Waiting for a paste.", session.Label(),
        manifest.count, manifest.totalBytes, hash);
    AppendLog(L"[*] Remote copied " + std::to_wstring(manifest.count) + L" file(s) - paste here to transfer them.");
}

// The files a held paste waits for, from the connection that announced them: applied, then the paste is issued
// again.
void ApplyFetchedFiles(UpstreamSession& session, std::uint8_t type, const std::vector<std::uint8_t>& content,
                       std::uint64_t hash) {
    const bool applied = ClipboardSync::Instance().WriteRemoteClipboard(type, content, hash);
    // Called for success and failure alike, ahead of the early return, so that the waiting fetch
    // is finished in both cases.
    cliptransfer::CompleteFetch(applied);
    if (!applied) {
        UpstreamClipboardLog()->warn("[CLIP-TRANSFER] Files arrived but could not be applied - paste not re-issued.");
        return;
    }
    // Queued only after the files are on the clipboard, as a paste issued sooner would find the
    // earlier content there.
    RemoteCommand paste;
    paste.kind = RemoteCommand::kAction;
    paste.packet = stream::ActionCommand(kPasteAction);
    session.Queue(std::move(paste));
    UpstreamClipboardLog()->info("[CLIP-TRANSFER] Files applied - re-issuing the paste.");
}

void DeliverChunkedContent(UpstreamSession& session) {
    const std::uint8_t type = session.clipboard.Type();
    const std::uint64_t hash = session.clipboard.Hash();
    UpstreamClipboardLog()->info(
        "[CLIPBOARD] Received clipboard from {} (type={}, {} bytes in {} chunk(s), hash: 0x{:016X}).", session.Label(),
        type, session.clipboard.Size(), session.clipboard.Chunks(), hash);
    std::vector<std::uint8_t> content = session.clipboard.Take();
    // The manifest test comes first, so a manifest is never taken for the answer to a fetch.
    // Content that is neither goes into the session's command queue, the same one that carries the
    // re-issued paste.
    if (type == kTypeManifest) {
        AnnounceManifest(session, content, hash);
    } else if (cliptransfer::IsFetchAnswer(session.Socket(), type)) {
        ApplyFetchedFiles(session, type, content, hash);
    } else {
        RemoteCommand command;
        command.kind = RemoteCommand::kClipboard;
        command.clipboardType = type;
        command.payload = std::move(content);
        command.hash = hash;
        session.Queue(std::move(command));
    }
}

}  // namespace

// Takes one `CLIP` chunk. Refused or out-of-order chunks are drained and the connection goes on;
// exceeding the size limit or failing to read returns false.
bool HandleClipboardRecord(UpstreamSession& session, const stream::RecordHead& head) {
    const ClipboardRecordHeader chunk = ParseClipboardRecordHeader(head.Header());
    const std::uint64_t length = head.payloadLength;  // 1 to 64 MiB: the record reader ended the session otherwise
    if (session.refusal.Refuses("a clipboard push") || !GateAllowsType(session, chunk.type)) {
        return session.link.Drain(length);
    }
    // The index field counts only when its flag is set; otherwise the chunk is placed as index 0,
    // whatever the field holds.
    const std::uint32_t index = (chunk.flags & stream::kClipboardChunkIndexed) != 0 ? chunk.index : 0;
    if (session.clipboard.Place(chunk.hash, chunk.type, index) == ClipboardAssembly::Placement::kOutOfOrder) {
        return session.link.Drain(length);
    }
    if (session.clipboard.WouldExceed(length)) {
        UpstreamClipboardLog()->error("[CLIPBOARD] {} sent a transfer over the {} MB limit.", session.Label(),
                                      ClipboardAssembly::kMaxMegabytes);
        // The payload is left unread here, so the stream cannot continue behind it.
        // HandleClipboardChunk instead drains and carries on in the same case.
        return false;
    }
    if (!session.clipboard.Append(session.link.Source(), length)) return false;
    // Until a chunk completes the content, the assembly keeps what has arrived between calls.
    if (ClipboardAssembly::Completes(chunk.flags)) ApplyPushedContent(session);
    return true;
}

// Takes one chunk whose description came in an input packet, with the payload following on the
// link. Every path that drops the chunk must therefore drain chunk.length bytes first.
bool HandleClipboardChunk(UpstreamSession& session, const stream::InputPacket& packet) {
    const stream::ClipboardChunk chunk = stream::ClipboardChunkOf(packet);
    if (chunk.length == 0 || chunk.length > ClipboardAssembly::kMaxBytes) {
        UpstreamClipboardLog()->warn("[CLIPBOARD] {} declared a {}-byte clipboard - draining and ignoring.",
                                     session.Label(), chunk.length);
        return session.link.Drain(chunk.length);
    }
    if (session.MeetingOrCall() || session.setup.viewOnly || !GateAllowsType(session, chunk.type)) {
        // The drain result is kept and returned at the end, so a broken link is still reported
        // after the refusal. The reset throws away any part already gathered, so it cannot be
        // completed later.
        const bool drained = session.link.Drain(chunk.length);
        session.refusal.Refuses("clipboard data");
        session.clipboard.Reset();
        return drained;
    }
    // A type beyond one byte is no clipboard type; 0 is refused when the content is applied.
    const auto type = static_cast<std::uint8_t>(chunk.type <= 0xFF ? chunk.type : 0);
    // Placed before any payload is read, so an out-of-order chunk can be drained without
    // disturbing the bytes gathered so far.
    const ClipboardAssembly::Placement placement = session.clipboard.Place(chunk.contentHash, type, chunk.index);
    if (placement == ClipboardAssembly::Placement::kOutOfOrder) {
        UpstreamClipboardLog()->warn("[CLIPBOARD] Dropped out-of-order chunk {} from {}.", chunk.index,
                                     session.Label());
        return session.link.Drain(chunk.length);
    }
    if (session.clipboard.WouldExceed(chunk.length)) {
        UpstreamClipboardLog()->warn("[CLIPBOARD] Transfer from {} exceeded the {} MB limit - discarded.",
                                     session.Label(), ClipboardAssembly::kMaxMegabytes);
        session.clipboard.Reset();
        return session.link.Drain(chunk.length);
    }
    if (!session.clipboard.Append(session.link.Source(), chunk.length)) return false;
    // Reported after the append, so the size includes this chunk, and before delivery, where Take
    // removes the content.
    cliptransfer::ReportProgress(session.Socket(), session.clipboard.Size());
    if (ClipboardAssembly::Completes(chunk.flags)) DeliverChunkedContent(session);
    return true;
}

}  // namespace vorlyn
