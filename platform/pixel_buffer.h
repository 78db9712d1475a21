#pragma once

// Reference-counted BGRA pixel buffers (byte 0 blue .. byte 3 alpha). The producer fills a buffer before it hands
// out the reference; afterwards every holder only reads. The last holder's release gives the memory back to
// whoever made the buffer (the heap, or a capture backend's pool).

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vorlyn::platform {

struct PixelBuffer {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t bytesPerRow = 0;  // at least width * 4
    std::uint8_t* data = nullptr;

    const std::uint8_t* Row(std::uint32_t y) const { return data + y * bytesPerRow; }
    std::uint8_t* Row(std::uint32_t y) { return data + y * bytesPerRow; }
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

// A zero-filled heap buffer with rows of exactly width * 4 bytes; null for a zero size or a size above
// 16384 x 16384.
PixelBufferRef MakePixelBuffer(std::uint32_t width, std::uint32_t height);

}  // namespace vorlyn::platform
