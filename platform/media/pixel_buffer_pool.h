#pragma once

// BGRA buffers for a stream of same-sized pictures. A buffer's memory goes back to the pool when its last holder
// lets go, so a decoder that hands every picture on by reference reuses a few allocations instead of making one per
// picture. Thread-safe; buffers may outlive the pool.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/pixel_buffer.h"

namespace vorlyn::platform {

class PixelBufferPool {
public:
    // At most `keep` idle buffers are kept; more are freed as they come back.
    explicit PixelBufferPool(std::size_t keep = 4);
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    // A buffer with rows of exactly width * 4 bytes and unspecified contents; null for a zero size, a side above
    // 16384 or no memory. A new size drops the idle buffers of the old one.
    PixelBufferRef Take(std::uint32_t width, std::uint32_t height);

    // Buffers allocated so far (not reused).
    std::uint64_t Allocations() const;

private:
    struct Shelf;
    std::shared_ptr<Shelf> shelf_;
};

}  // namespace vorlyn::platform
