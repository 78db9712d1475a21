#pragma once

// The fixed-point BT.709 video-range matrix that every BGRA to NV12 path shares, so that they give the same bytes.

#include <cstdint>

namespace vorlyn::platform::nv12rows {

struct RowPair;

// BT.709 (Kr 0.2126, Kb 0.0722) scaled to video range (219 levels of luma, 224 of chroma), times 2^15. Each
// chroma row of coefficients sums to zero, so grey has no colour.
inline constexpr int kYB = 2032, kYG = 20127, kYR = 5983;
inline constexpr int kCbB = 14392, kCbG = -11094, kCbR = -3298;
inline constexpr int kCrB = -1320, kCrG = -13072, kCrR = 14392;
inline constexpr int kLumaRound = 1 << 14;
inline constexpr int kChromaRound = 1 << 16;  // chroma comes from a sum of four pixels: two more bits to drop

// The portable conversion of columns [from, width) of a row pair; `from` is even. The vector paths end with it.
void ConvertColumns(const RowPair& rows, std::uint32_t from);

}  // namespace vorlyn::platform::nv12rows
