// libFuzzer target: one input is a run of session-stream records as they arrive from a peer. The first byte picks
// the direction whose table reads them (bit 0 set: what the host reads from a viewer); the rest is the stream.
// Every record the reader accepts must stay inside its row's bounds, its typed header must parse and write back
// the same, and its payload is read only when the input holds it, so nothing is allocated beyond the input.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/session/stream/control_packets.h"
#include "host/session/stream/input_packet.h"
#include "host/session/stream/plane_digest_header.h"
#include "host/session/stream/record_reader.h"
#include "host/session/stream/stream_tags.h"
#include "host/session/stream/video_feedback_header.h"
#include "host/session/stream/video_stream_headers.h"

namespace {

using namespace vorlyn;
using namespace vorlyn::stream;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

template <typename Header, typename Parse, typename Encode>
void RequireRoundTrip(std::span<const std::uint8_t> bytes, Parse parse, Encode encode) {
    const std::optional<Header> header = parse(bytes);
    Require(header.has_value());
    Require(parse(encode(*header)) == header);
}

void CheckTypedHeader(std::uint32_t tag, std::span<const std::uint8_t> header) {
    switch (tag) {
        case kTagVideoConfig:
            RequireRoundTrip<VideoConfigHeader>(header, ParseVideoConfigHeader, EncodeVideoConfigHeader);
            break;
        case kTagVideoFrame:
            RequireRoundTrip<VideoFrameHeader>(header, ParseVideoFrameHeader, EncodeVideoFrameHeader);
            break;
        case kTagVideoFeedback:
            RequireRoundTrip<VideoFeedbackHeader>(header, ParseVideoFeedbackHeader, EncodeVideoFeedbackHeader);
            break;
        case kTagPlaneDigest:
            RequireRoundTrip<PlaneDigestWatermarkedHeader>(header, ParsePlaneDigestHeader, SerializePlaneDigestHeader);
            break;
        case kTagInput: {
            const InputPacket packet = DecodeInputPacket(header.first<kInputPacketBytes>());
            const InputPacketBytes written = EncodeInputPacket(packet);
            Require(std::ranges::equal(written, header));
            if (IsCodecAnnouncement(packet)) Require(IsHostControl(packet));
            const ClipboardChunk chunk = ClipboardChunkOf(packet);
            Require(chunk.type != 0 && (chunk.index == 0 || (packet.extra2 & kClipboardChunkIndexed) != 0));
            break;
        }
        default: break;
    }
}

void ReadStream(std::span<const RecordKind> kinds, std::span<const std::uint8_t> bytes) {
    BufferRecordSource source(bytes);
    while (const std::optional<std::uint32_t> tag = ReadTag(source)) {
        const auto head = ReadRecordHead(kinds, *tag, source);
        if (!head) {
            const RecordError& error = head.error();
            if (error.fault == RecordFault::LengthOutOfBounds) {
                Require(error.kind != nullptr &&
                        (error.length < error.kind->minLength || error.length > error.kind->maxLength));
            }
            return;
        }
        const RecordKind& kind = *head->kind;
        Require(kind.tag == *tag && head->Header().size() == kind.headerBytes);
        Require(head->payloadLength >= kind.minLength * kind.unitBytes &&
                head->payloadLength <= kind.maxLength * kind.unitBytes);
        CheckTypedHeader(*tag, head->Header());

        if (head->payloadLength > source.Remaining()) return;
        std::vector<std::uint8_t> payload(static_cast<std::size_t>(head->payloadLength));
        Require(source.Read(payload));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool upstream = (data[0] & 1) != 0;
    ReadStream(upstream ? ViewerToHostKinds() : HostToViewerKinds(), std::span(data + 1, size - 1));
    return 0;
}
