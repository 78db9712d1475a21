/*
 * Converts the `VFBK` record between its wire bytes and VideoFeedbackHeader; both directions
 * handle the fields in the same order, so a change to one needs the other.
 */
#include "host/session/stream/video_feedback_header.h"

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn {

std::optional<VideoFeedbackHeader> ParseVideoFeedbackHeader(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    // The length is tested first, so the tag is read only from a complete record.
    if (bytes.size() < stream::kVideoFeedbackBytes || in.U32() != stream::kTagVideoFeedback) return std::nullopt;
    VideoFeedbackHeader header;
    header.epoch = in.U32();
    header.lastDecodedSeq = in.U32();
    header.keyframeRequest = in.U8();
    header.flags = in.U8();
    return header;
}

VideoFeedbackBytes EncodeVideoFeedbackHeader(const VideoFeedbackHeader& header) {
    // Zero-filled because the writer stops after 14 bytes; bytes 14 and 15 stay zero.
    VideoFeedbackBytes bytes{};
    SpanWriter(bytes)
        .U32(stream::kTagVideoFeedback)
        .U32(header.epoch)
        .U32(header.lastDecodedSeq)
        .U8(header.keyframeRequest)
        .U8(header.flags);
    return bytes;
}

}  // namespace vorlyn
