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
    if (bytes.size() < kVideoFeedbackHeaderSize) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kVideoFeedbackTag.size(); ++i) {
        if (bytes[i] != kVideoFeedbackTag[i]) {
            return std::nullopt;
        }
    }
    auto u32At = [&](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
               static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    };
    return VideoFeedbackHeader{u32At(4), u32At(8), bytes[12], bytes[13]};
}

inline std::array<std::uint8_t, kVideoFeedbackHeaderSize> EncodeVideoFeedbackHeader(const VideoFeedbackHeader& h) {
    std::array<std::uint8_t, kVideoFeedbackHeaderSize> out{};
    for (std::size_t i = 0; i < kVideoFeedbackTag.size(); ++i) {
        out[i] = kVideoFeedbackTag[i];
    }
    for (int b = 0; b < 4; ++b) {
        out[4 + b] = static_cast<std::uint8_t>(h.epoch >> (8 * b));
        out[8 + b] = static_cast<std::uint8_t>(h.lastDecodedSeq >> (8 * b));
    }
    out[12] = h.keyframeRequest;
    out[13] = h.flags;
    return out;
}

}  // namespace vorlyn
