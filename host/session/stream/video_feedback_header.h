#pragma once

// The viewer's video feedback, 16 bytes behind the integer tag `VFBK` (wire bytes "KBFV"), no payload:
//
//   0  tag
//   4  u32 epoch           video epoch of the reported frames
//   8  u32 lastDecodedSeq  highest decoded "VFRM" frame number of that epoch (0 = none yet)
//  12  u8  keyframeRequest non-zero asks for a keyframe
//  13  u8  flags           kVideoFeedbackWantsTiles; other bits pass along unread
//  14  u16 zero

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "host/session/stream/record_sizes.h"

namespace vorlyn {

// The viewer gives up video and asks for complete tiles.
inline constexpr std::uint8_t kVideoFeedbackWantsTiles = 0x80;

struct VideoFeedbackHeader {
    std::uint32_t epoch = 0;
    std::uint32_t lastDecodedSeq = 0;
    std::uint8_t keyframeRequest = 0;
    std::uint8_t flags = 0;

    bool operator==(const VideoFeedbackHeader&) const = default;
};

using VideoFeedbackBytes = std::array<std::uint8_t, stream::kVideoFeedbackBytes>;

// Nothing when fewer than 16 bytes are given or the tag is not `VFBK`.
std::optional<VideoFeedbackHeader> ParseVideoFeedbackHeader(std::span<const std::uint8_t> bytes);
VideoFeedbackBytes EncodeVideoFeedbackHeader(const VideoFeedbackHeader& header);

}  // namespace vorlyn
