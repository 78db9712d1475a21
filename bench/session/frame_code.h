#pragma once

// A frame number written into the picture as a strip of big black and white blocks, which survives lossy video:
// 16 bits of the number followed by their complement, so a strip that is half old and half new reads as nothing.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorlyn::sessionbench {

inline constexpr int kCodeBlock = 16;  // pixels per side of one block
inline constexpr int kCodeBits = 16;
inline constexpr int kCodeWidth = kCodeBlock * kCodeBits * 2;
inline constexpr int kCodeHeight = kCodeBlock;

// Whether block `index` (0 .. 2 * kCodeBits - 1, left to right) of `number`'s strip is white.
bool CodeBlockWhite(std::uint16_t number, int index);

// The number a strip shows, read from BGRA rows (`stride` bytes apart) whose top left is the strip's; none when the
// blocks do not agree with their complement.
std::optional<std::uint16_t> ReadFrameCode(const std::uint8_t* bgra, std::size_t stride);

}  // namespace vorlyn::sessionbench
