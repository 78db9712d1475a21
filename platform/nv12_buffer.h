#pragma once

// Reference-counted NV12 pictures: an 8-bit Y plane and an interleaved Cb Cr plane at half resolution in both
// directions. Width and height are even. The producer fills a buffer before it hands out the reference;
// afterwards every holder only reads. Pooled buffers go back to their pool when the last reference goes.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vorlyn::platform {

struct Nv12Buffer {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t yStride = 0;   // bytes between Y rows, at least width
    std::size_t uvStride = 0;  // bytes between Cb Cr rows, at least width
    std::uint8_t* y = nullptr;
    std::uint8_t* uv = nullptr;  // height / 2 rows of width / 2 Cb Cr pairs

    std::uint8_t* YRow(std::uint32_t row) { return y + row * yStride; }
    const std::uint8_t* YRow(std::uint32_t row) const { return y + row * yStride; }
    std::uint8_t* UvRow(std::uint32_t row) { return uv + row * uvStride; }
    const std::uint8_t* UvRow(std::uint32_t row) const { return uv + row * uvStride; }
};

using Nv12BufferRef = std::shared_ptr<Nv12Buffer>;

inline constexpr std::uint32_t kMaxNv12Width = 7680;
inline constexpr std::uint32_t kMaxNv12Height = 4320;

// True for even sizes of 2..7680 x 2..4320.
bool IsValidNv12Size(std::uint32_t width, std::uint32_t height);

// An unpooled, zero-filled buffer; null for an invalid size or when memory runs out.
Nv12BufferRef MakeNv12Buffer(std::uint32_t width, std::uint32_t height);

// Hands out buffers of one size and takes them back when their last reference goes, so steady traffic
// allocates nothing. At most `maxLiveBuffers` are out at once: that bounds memory when the consumer (the
// encoder) falls behind. Buffers may outlive the pool; they are then freed instead of returned.
// Thread-safe: buffers may be released on any thread.
class Nv12BufferPool {
public:
    static constexpr std::uint32_t kDefaultMaxLiveBuffers = 6;

    Nv12BufferPool(std::uint32_t width, std::uint32_t height, std::uint32_t maxLiveBuffers = kDefaultMaxLiveBuffers);
    ~Nv12BufferPool();
    Nv12BufferPool(const Nv12BufferPool&) = delete;
    Nv12BufferPool& operator=(const Nv12BufferPool&) = delete;

    std::uint32_t Width() const { return width_; }
    std::uint32_t Height() const { return height_; }

    // Null when the pool's size is invalid, the live-buffer limit is reached or memory runs out. The contents
    // are whatever the buffer held last.
    Nv12BufferRef Acquire();

    std::uint32_t LiveBuffers() const;

private:
    struct Shared;
    std::uint32_t width_;
    std::uint32_t height_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace vorlyn::platform
