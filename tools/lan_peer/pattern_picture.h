#pragma once

// For tests only: the camera picture a synthetic meeting member sends. A small grey picture of 16 x 16 blocks, each
// black or white, that survives lossy VP8 coding: a fixed top row, then the member id and a frame counter (16 bits
// each, most significant first) and a check row. Reading it back from a decoded picture tells whose camera a picture
// is and which of its frames.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorlyn::lanpeer {

inline constexpr int kPatternWidth = 128;
inline constexpr int kPatternHeight = 96;

struct PatternMark {
    std::uint16_t member = 0;
    std::uint16_t frame = 0;

    bool operator==(const PatternMark&) const = default;
};

// The picture of `mark`: kPatternWidth x kPatternHeight pixels, B, G, R, A in memory, rows without padding.
std::vector<std::uint8_t> DrawPattern(PatternMark mark);

// The mark of a decoded picture (B, G, R, A, rows `width` x 4 bytes apart); none when the picture has another size,
// too few bytes, or blocks that do not form a pattern.
std::optional<PatternMark> ReadPattern(int width, int height, std::span<const std::uint8_t> pixels);

}  // namespace vorlyn::lanpeer
