/*
 * Turns a member id and a frame counter into a grey block picture and back. Both directions share
 * one layout, six row bytes of eight blocks each: drawing goes from RowBytes to pixels, and
 * reading thresholds block middles into bytes. A mark is returned only if the top row and the
 * recomputed check byte both match, so a change to the layout must be made on both sides.
 */
#include "tools/lan_peer/pattern_picture.h"

#include <array>

namespace vorlyn::lanpeer {

namespace {

constexpr int kBlock = 16;
constexpr int kColumns = kPatternWidth / kBlock;  // 8 blocks a row: one byte
constexpr int kRows = kPatternHeight / kBlock;    // the top row, two of id, two of frame, the check
constexpr std::uint8_t kTopRow = 0xA5;
constexpr std::uint8_t kCheckSeed = 0x5A;
constexpr std::uint8_t kWhite = 235;
constexpr std::uint8_t kBlack = 20;
// A block is read from its middle only: coding blurs its edges.
constexpr int kSampleInset = 5;

// XORs the four mark bytes into the seed: member 0x0102 and frame 5 give 0x5A ^ 1 ^ 2 ^ 0 ^ 5 =
// 0x5C.
std::uint8_t Check(PatternMark mark) {
    return static_cast<std::uint8_t>(kCheckSeed ^ (mark.member >> 8) ^ mark.member ^ (mark.frame >> 8) ^ mark.frame);
}

// The picture's rows as bytes, top to bottom.
std::array<std::uint8_t, kRows> RowBytes(PatternMark mark) {
    return {kTopRow,
            static_cast<std::uint8_t>(mark.member >> 8),
            static_cast<std::uint8_t>(mark.member),
            static_cast<std::uint8_t>(mark.frame >> 8),
            static_cast<std::uint8_t>(mark.frame),
            Check(mark)};
}

// Whether the block's middle is light, from the green channel (the picture is grey).
bool BlockIsWhite(std::span<const std::uint8_t> pixels, int width, int row, int column) {
    unsigned sum = 0;
    unsigned count = 0;
    for (int y = row * kBlock + kSampleInset; y < (row + 1) * kBlock - kSampleInset; ++y) {
        for (int x = column * kBlock + kSampleInset; x < (column + 1) * kBlock - kSampleInset; ++x) {
            sum += pixels[(static_cast<std::size_t>(y) * width + x) * 4 + 1];
            ++count;
        }
    }
    // Compares sums to avoid a division. The insets leave 6 x 6 = 36 samples and the midpoint is
    // (235 + 20) / 2 = 127, so a block is white from a sum of 4572.
    return sum >= count * ((kWhite + kBlack) / 2);
}

}  // namespace

std::vector<std::uint8_t> DrawPattern(PatternMark mark) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kPatternWidth) * kPatternHeight * 4);
    const auto rows = RowBytes(mark);
    for (int y = 0; y < kPatternHeight; ++y) {
        for (int x = 0; x < kPatternWidth; ++x) {
            // The leftmost block carries the highest bit: x = 0 to 15 gives bit 7, x = 112 to 127
            // gives bit 0.
            const int bit = kColumns - 1 - x / kBlock;
            const std::uint8_t level = (rows[y / kBlock] >> bit) & 1 ? kWhite : kBlack;
            std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * kPatternWidth + x) * 4];
            pixel[0] = pixel[1] = pixel[2] = level;
            pixel[3] = 255;
        }
    }
    return pixels;
}

std::optional<PatternMark> ReadPattern(int width, int height, std::span<const std::uint8_t> pixels) {
    // Must come before any sampling, since BlockIsWhite indexes the pixels without a bounds check.
    if (width != kPatternWidth || height != kPatternHeight ||
        pixels.size() < static_cast<std::size_t>(width) * height * 4) {
        return std::nullopt;
    }
    std::array<std::uint8_t, kRows> rows{};
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            rows[row] = static_cast<std::uint8_t>(rows[row] << 1 | (BlockIsWhite(pixels, width, row, column) ? 1 : 0));
        }
    }
    const PatternMark mark{static_cast<std::uint16_t>(rows[1] << 8 | rows[2]),
                           static_cast<std::uint16_t>(rows[3] << 8 | rows[4])};
    if (rows[0] != kTopRow || rows[5] != Check(mark)) return std::nullopt;
    return mark;
}

}  // namespace vorlyn::lanpeer
