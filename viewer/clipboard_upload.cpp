// The viewer's clipboard upload: one payload as control 1229 records, each the packet and its chunk
// written whole.

#include <algorithm>
#include <span>
#include <vector>

#include "foundation/byte_writer.h"
#include "foundation/logger.h"
#include "host/session/stream/control_packets.h"
#include "host/session/stream/record_sizes.h"
#include "viewer/viewer_senders.h"

namespace vorlyn {

namespace {

bool AllowedOn(const ViewerSession& session, std::uint8_t type) {
    // A session opened from inside a call carries only text and images.
    const bool textOrImage = type == static_cast<std::uint8_t>(ClipboardPayloadType::kText) ||
                             type == static_cast<std::uint8_t>(ClipboardPayloadType::kImage);
    return textOrImage || !session.isCallRemote;
}

}  // namespace

// Cuts the payload into chunks and sends them in index order. Returns true only if every SendBytes
// call succeeded; a null session, a socket of -1, a disallowed type, or an empty or oversized
// payload returns false before anything is sent.
bool SendViewerClipboardPayload(ViewerSession* session, const ClipboardPayload& payload) {
    if (session == nullptr || !AllowedOn(*session, payload.type) || session->socket.load() == -1 ||
        payload.bytes.empty() || payload.bytes.size() > stream::kMaxClipboardBytes) {
        return false;
    }
    const std::span<const std::uint8_t> bytes(payload.bytes);
    // Rounds up: a payload of exactly one chunk size gives 1, one byte more gives 2. The empty
    // payload was refused above, so there is at least one chunk.
    const std::size_t chunks = (bytes.size() + stream::kClipboardChunkBytes - 1) / stream::kClipboardChunkBytes;
    std::vector<std::uint8_t> record;
    bool sent = true;
    for (std::size_t index = 0; index < chunks && sent; ++index) {
        const std::span<const std::uint8_t> chunk = bytes.subspan(
            index * stream::kClipboardChunkBytes,
            std::min(stream::kClipboardChunkBytes, bytes.size() - index * stream::kClipboardChunkBytes));
        // Three chunks get More, More, Last; a lone chunk gets Single, not Last.
        const std::uint32_t flags = chunks == 1                ? stream::kClipboardChunkSingle
                                    : index + 1 < chunks ? stream::kClipboardChunkMore
                                                             : stream::kClipboardChunkLast;
        const stream::InputPacketBytes packet = stream::EncodeInputPacket(stream::ClipboardChunkPacket({
            .contentHash = payload.hash,
            .length = chunk.size(),
            .type = payload.type,
            .index = static_cast<std::uint32_t>(index),
            .flags = flags,
        }));
        // The buffer is reused, so it is resized to the exact record; otherwise a shorter last
        // chunk would be followed by bytes of the one before.
        record.resize(packet.size() + chunk.size());
        SpanWriter(record).Bytes(packet).Bytes(chunk);
        // A failure ends the loop through its condition, so earlier chunks may already be out with
        // no last chunk after them.
        sent = session->SendBytes(record.data(), record.size());
    }
    if (sent) {
        common::Logger::GetCoreLogger()->info(
            "[CLIPBOARD] Pushed local clipboard to the host (type={}, {} bytes in {} chunk(s)).", payload.type,
            bytes.size(), chunks);
    }
    return sent;
}

}  // namespace vorlyn
