#pragma once

// Pictures on the wire: a device-independent bitmap without file header (a 40-byte header, then the pixel
// rows), compressed as one LZ4 block behind a little-endian u32 holding the bitmap's size.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/clipboard.h"

namespace vorlyn {

inline constexpr std::uint32_t kDibHeaderBytes = 40;
// The largest bitmap, header included, that travels.
inline constexpr std::uint64_t kMaxDibBytes = 32u * 1024 * 1024;

// The bitmap of a picture: 32 bits per pixel, rows bottom-up, each pixel blue, green, red, alpha.
std::vector<std::uint8_t> EncodeDib(const platform::ClipboardImage& image);

// A peer's bitmap as top-down RGBA. Accepts 24 and 32 bits per pixel, either row order, and bit fields with 32
// bits; a 32-bit picture whose alpha bytes are all 0 becomes opaque. Every size is checked against the bytes
// present before anything is allocated. None, with the warning for an unsupported kind, when it cannot be read.
std::optional<platform::ClipboardImage> DecodeDib(std::span<const std::uint8_t> dib);

// The compressed form; none when LZ4 fails.
std::optional<std::vector<std::uint8_t>> CompressDib(std::span<const std::uint8_t> dib);
// The bitmap inside a compressed form whose announced size is 41 bytes to kMaxDibBytes and no more than its block can
// expand to; none, with the warning for a block that does not fill the announced size, otherwise.
std::optional<std::vector<std::uint8_t>> DecompressDib(std::span<const std::uint8_t> compressed);

}  // namespace vorlyn
