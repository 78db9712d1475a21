/*
 * Turns the fields and payload of a video record into one contiguous buffer. Each builder first
 * checks the payload's size, then encodes a header that states that size, and Joined places the
 * payload straight behind it. A payload over the limit gives an empty vector rather than a cut
 * one, so callers have to test for empty before they write.
 */
#include "host/session/video_records.h"

#include <cstdint>

#include "foundation/byte_writer.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/video_stream_headers.h"

namespace vorlyn {

namespace {

template <typename Header>
std::vector<std::uint8_t> Joined(const Header& header, std::span<const std::uint8_t> payload) {
    // The buffer gets its final size first, because the writer fills a span and a span cannot
    // grow.
    std::vector<std::uint8_t> record(header.size() + payload.size());
    SpanWriter(std::span(record)).Bytes(header).Bytes(payload);
    return record;
}

}  // namespace

std::vector<std::uint8_t> BuildVideoConfigRecord(const VideoConfigFields& fields,
                                                 std::span<const std::uint8_t> parameterSets) {
    // 65535 bytes pass and 65536 are refused. Without this check the cast below would turn 65536
    // into 0, and the header would announce no parameter sets while they still followed it.
    if (parameterSets.size() > UINT16_MAX) return {};
    return Joined(EncodeVideoConfigHeader(VideoConfigHeader{
                      .epoch = fields.epoch,
                      .codec = fields.codec,
                      .width = fields.width,
                      .height = fields.height,
                      .parameterSetBytes = static_cast<std::uint16_t>(parameterSets.size()),
                      .rangeFlag = fields.rangeFlag,
                  }),
                  parameterSets);
}

std::vector<std::uint8_t> BuildVideoFrameRecord(const VideoFrameFields& fields,
                                                std::span<const std::uint8_t> accessUnit) {
    if (accessUnit.size() > stream::kMaxAccessUnitBytes) return {};
    // The cast keeps the low 32 bits of planeGeneration: 0x100000005 goes out as 5, the same as
    // generation 5.
    return Joined(EncodeVideoFrameHeader(VideoFrameHeader{
                      .epoch = fields.epoch,
                      .sequence = fields.sequence,
                      .accessUnitBytes = static_cast<std::uint32_t>(accessUnit.size()),
                      .timestamp = fields.timestamp,
                      .keyframe = fields.keyframe,
                      .planeGeneration = static_cast<std::uint32_t>(fields.planeGeneration),
                  }),
                  accessUnit);
}

}  // namespace vorlyn
