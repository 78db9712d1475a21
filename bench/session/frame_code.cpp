/*
 * Reads the strip back by averaging the inner pixels of each block into one bit per block, then
 * accepts the low 16 bits only if the high 16 are their exact inverse.
 */
#include "bench/session/frame_code.h"

namespace vorlyn::sessionbench {

bool CodeBlockWhite(std::uint16_t number, int index) {
    const bool bit = (number >> (index % kCodeBits)) & 1;
    return index < kCodeBits ? bit : !bit;
}

std::optional<std::uint16_t> ReadFrameCode(const std::uint8_t* bgra, std::size_t stride) {
    // The middle half of each block, away from the blur a codec leaves at its edges.
    constexpr int kMargin = kCodeBlock / 4;
    std::uint32_t bits = 0;
    for (int index = 0; index < 2 * kCodeBits; ++index) {
        unsigned sum = 0;
        for (int y = kMargin; y < kCodeBlock - kMargin; ++y) {
            const std::uint8_t* row = bgra + std::size_t(y) * stride + std::size_t(index * kCodeBlock + kMargin) * 4;
            for (int x = 0; x < kCodeBlock - 2 * kMargin; ++x) sum += row[x * 4] + row[x * 4 + 1] + row[x * 4 + 2];
        }
        constexpr unsigned kSamples = (kCodeBlock - 2 * kMargin) * (kCodeBlock - 2 * kMargin) * 3;
        // The inner 8x8 pixels give 192 colour samples, so white needs a sum above 24576, an
        // average over 128.
        if (sum > kSamples * 128) bits |= 1u << index;
    }
    const auto number = static_cast<std::uint16_t>(bits & 0xFFFF);
    // Number 5 needs 0xFFFA above it; an all-black strip fails.
    if (static_cast<std::uint16_t>(~(bits >> kCodeBits)) != number) return std::nullopt;
    return number;
}

}  // namespace vorlyn::sessionbench
