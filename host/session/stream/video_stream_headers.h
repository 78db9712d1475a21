#pragma once

// The host's hardware-video records. Within an epoch the host writes `VCFG` before the first `VFRM`, and that
// first access unit is a keyframe.
//
// `VCFG`, 22 bytes, then `parameterSetBytes` bytes of parameter sets as an Annex B byte stream with start codes
// (SPS and PPS for H.264; VPS, SPS and PPS for HEVC):
//
//   0  tag (integer, wire "GFCV")
//   4  u32 epoch
//   8  u8  codec
//   9  u8  0
//  10  u16 width              the capture width in pixels
//  12  u16 height
//  14  u16 60
//  16  u16 1
//  18  u16 parameterSetBytes
//  20  u8  rangeFlag          as the capture session reports it with the parameter sets
//  21  u8  0
//
// `VFRM`, 32 bytes, then one access unit of `accessUnitBytes` bytes exactly as the encoder produced it:
//
//   0  tag (integer, wire "MRFV")
//   4  u32 epoch
//   8  u32 sequence            per connection, one more for every access unit built for it, starting with 1; an
//                              access unit built but not written leaves a gap, and an epoch change does not reset it
//  12  u32 accessUnitBytes     at most kMaxAccessUnitBytes
//  16  i64 timestamp           the time value the capture session stored with the access unit
//  24  u8  keyframe            1 for an IDR
//  25  u8  0
//  26  u16 0
//  28  u32 planeGeneration     the low 32 bits of the plane generation stored with the access unit

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "host/session/stream/record_sizes.h"

namespace vorlyn {

inline constexpr std::uint8_t kVideoCodecH264 = 1;
inline constexpr std::uint8_t kVideoCodecHevc = 4;

struct VideoConfigHeader {
    std::uint32_t epoch = 0;
    std::uint8_t codec = kVideoCodecH264;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t parameterSetBytes = 0;
    std::uint8_t rangeFlag = 0;

    bool operator==(const VideoConfigHeader&) const = default;
};

struct VideoFrameHeader {
    std::uint32_t epoch = 0;
    std::uint32_t sequence = 0;
    std::uint32_t accessUnitBytes = 0;
    std::int64_t timestamp = 0;
    bool keyframe = false;
    std::uint32_t planeGeneration = 0;

    bool operator==(const VideoFrameHeader&) const = default;
};

using VideoConfigHeaderBytes = std::array<std::uint8_t, stream::kVideoConfigHeaderBytes>;
using VideoFrameHeaderBytes = std::array<std::uint8_t, stream::kVideoFrameHeaderBytes>;

VideoConfigHeaderBytes EncodeVideoConfigHeader(const VideoConfigHeader& header);
// Nothing when fewer than 22 bytes are given or the tag is not `VCFG`.
std::optional<VideoConfigHeader> ParseVideoConfigHeader(std::span<const std::uint8_t> bytes);

VideoFrameHeaderBytes EncodeVideoFrameHeader(const VideoFrameHeader& header);
// Nothing when fewer than 32 bytes are given, the tag is not `VFRM` or the access unit exceeds its cap.
std::optional<VideoFrameHeader> ParseVideoFrameHeader(std::span<const std::uint8_t> bytes);

}  // namespace vorlyn
