/*
 * Writes and reads the fixed headers of `VCFG` and `VFRM`; the parameter sets or access unit
 * behind them are left to the caller. Each encoder and its parser walk the same offsets, so a
 * field added or moved in one must change in the other.
 */
#include "host/session/stream/video_stream_headers.h"

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn {
namespace {

// Written into each config header; VideoConfigHeader has no field for them, and the parser steps
// over them.
constexpr std::uint16_t kConfigRate = 60;
constexpr std::uint16_t kConfigRateScale = 1;

}  // namespace

VideoConfigHeaderBytes EncodeVideoConfigHeader(const VideoConfigHeader& header) {
    // The writer fills 21 of the 22 bytes; the last keeps the zero set here.
    VideoConfigHeaderBytes bytes{};
    SpanWriter(bytes)
        .U32(stream::kTagVideoConfig)
        .U32(header.epoch)
        .U8(header.codec)
        .U8(0)
        .U16(header.width)
        .U16(header.height)
        .U16(kConfigRate)
        .U16(kConfigRateScale)
        .U16(header.parameterSetBytes)
        .U8(header.rangeFlag);
    return bytes;
}

std::optional<VideoConfigHeader> ParseVideoConfigHeader(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    if (bytes.size() < stream::kVideoConfigHeaderBytes || in.U32() != stream::kTagVideoConfig) return std::nullopt;
    VideoConfigHeader header;
    header.epoch = in.U32();
    header.codec = in.U8();
    in.Skip(1);
    header.width = in.U16();
    header.height = in.U16();
    in.Skip(4);  // rate and its scale, always 60 and 1
    header.parameterSetBytes = in.U16();
    header.rangeFlag = in.U8();
    return header;
}

VideoFrameHeaderBytes EncodeVideoFrameHeader(const VideoFrameHeader& header) {
    VideoFrameHeaderBytes bytes{};
    SpanWriter(bytes)
        .U32(stream::kTagVideoFrame)
        .U32(header.epoch)
        .U32(header.sequence)
        .U32(header.accessUnitBytes)
        .I64(header.timestamp)
        .U8(header.keyframe ? 1 : 0)
        .U8(0)
        .U16(0)
        .U32(header.planeGeneration);
    return bytes;
}

std::optional<VideoFrameHeader> ParseVideoFrameHeader(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    if (bytes.size() < stream::kVideoFrameHeaderBytes || in.U32() != stream::kTagVideoFrame) return std::nullopt;
    VideoFrameHeader header;
    header.epoch = in.U32();
    header.sequence = in.U32();
    header.accessUnitBytes = in.U32();
    header.timestamp = in.I64();
    // Any non-zero byte counts as a keyframe, though the encoder writes only 0 or 1.
    header.keyframe = in.U8() != 0;
    in.Skip(3);
    header.planeGeneration = in.U32();
    // A length of exactly the cap still passes; one byte more rejects the whole header, so callers
    // never see an oversized length.
    if (header.accessUnitBytes > stream::kMaxAccessUnitBytes) return std::nullopt;
    return header;
}

}  // namespace vorlyn
