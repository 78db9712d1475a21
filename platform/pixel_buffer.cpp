/*
 * Builds zero-filled pixel buffers of four bytes per pixel with no row padding, owned together
 * with their storage by one shared reference.
 */
#include "platform/pixel_buffer.h"

#include <new>

namespace vorlyn::platform {

namespace {

// Bounds one buffer to 16384 * 4 * 16384 bytes, exactly 1 GiB, so the size computation cannot
// overflow.
constexpr std::uint32_t kMaxSide = 16384;

struct HeapPixelBuffer : PixelBuffer {
    std::unique_ptr<std::uint8_t[]> storage;
};

}  // namespace

PixelBufferRef MakePixelBuffer(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return nullptr;
    auto buffer = std::make_shared<HeapPixelBuffer>();
    const std::size_t bytesPerRow = std::size_t{width} * 4;
    buffer->storage.reset(new (std::nothrow) std::uint8_t[bytesPerRow * height]());
    if (!buffer->storage) return nullptr;
    buffer->width = width;
    buffer->height = height;
    buffer->bytesPerRow = bytesPerRow;
    buffer->data = buffer->storage.get();
    return buffer;
}

}  // namespace vorlyn::platform
