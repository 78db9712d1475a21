#pragma once

// The viewer's "VFBK" video feedback: 16 little-endian bytes starting with the tag. Bytes 14 and 15 are reserved.
//
//   0  tag "VFBK"
//   4  u32 epoch           video epoch of the reported frames
//   8  u32 lastDecodedSeq  highest decoded "VFRM" frame number of that epoch (0 = none yet)
//  12  u8  keyframeRequest non-zero asks for a keyframe
//  13  u8  flags           kVideoFeedbackWantsTiles

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"

namespace vorlyn {

inline constexpr std::size_t kVideoFeedbackHeaderSize = 16;
inline constexpr std::array<std::uint8_t, 4> kVideoFeedbackTag = {'V', 'F', 'B', 'K'};
// The viewer gives up video and asks for complete tiles.
inline constexpr std::uint8_t kVideoFeedbackWantsTiles = 0x80;

struct VideoFeedbackHeader {
    std::uint32_t epoch = 0;
    std::uint32_t lastDecodedSeq = 0;
    std::uint8_t keyframeRequest = 0;
    std::uint8_t flags = 0;
};

// Reads the header from the first 16 bytes; nothing when fewer arrived or the tag is not "VFBK".
inline std::optional<VideoFeedbackHeader> ParseVideoFeedbackHeader(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    if (bytes.size() < kVideoFeedbackHeaderSize || !in.Match(kVideoFeedbackTag)) {
        return std::nullopt;
    }
    VideoFeedbackHeader header;
    header.epoch = in.U32();
    header.lastDecodedSeq = in.U32();
    header.keyframeRequest = in.U8();
    header.flags = in.U8();
    return header;
}

inline std::array<std::uint8_t, kVideoFeedbackHeaderSize> EncodeVideoFeedbackHeader(const VideoFeedbackHeader& h) {
    std::array<std::uint8_t, kVideoFeedbackHeaderSize> out{};
    SpanWriter(out).Bytes(kVideoFeedbackTag).U32(h.epoch).U32(h.lastDecodedSeq).U8(h.keyframeRequest).U8(h.flags);
    return out;
}

}  // namespace vorlyn
