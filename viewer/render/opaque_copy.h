#pragma once

// Copies runs of 32-bit B, G, R, A pixels with alpha forced to 255, the inner loop of plane composition. All
// forms give the same bytes; SelectOpaqueCopy picks the widest one this processor runs.

#include <cstddef>
#include <cstdint>

namespace vorlyn::render {

using PixelRunCopy = void (*)(const std::uint32_t* source, std::uint32_t* destination, std::size_t count);

void CopyOpaquePortable(const std::uint32_t* source, std::uint32_t* destination, std::size_t count);
// 16 bytes at a time; the portable form where SSE2 is missing.
void CopyOpaqueSse2(const std::uint32_t* source, std::uint32_t* destination, std::size_t count);
// 32 bytes at a time; only when HasAvx2Support() is true.
void CopyOpaqueAvx2(const std::uint32_t* source, std::uint32_t* destination, std::size_t count);

// AVX2 when the processor and OS run it, else SSE2 where the target has it, else the portable form.
PixelRunCopy SelectOpaqueCopy();

// Copies the pixels as they are (alpha kept).
void CopyPixels(const std::uint32_t* source, std::uint32_t* destination, std::size_t count);

}  // namespace vorlyn::render
