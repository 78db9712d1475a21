/*
 * Lends out BGRA buffers whose deleter brings the memory back to a shelf of idle blocks. The
 * deleter shares ownership of the shelf, so a buffer released after the pool is gone still has
 * somewhere to return to. One mutex guards the shelf's size, idle list and counter, and Take lets
 * go of it before it allocates pixel memory.
 */
#include "platform/media/pixel_buffer_pool.h"

#include <mutex>
#include <new>
#include <vector>

namespace vorlyn::platform {

namespace {

constexpr std::uint32_t kPoolMaxSide = 16384;

}  // namespace

struct PixelBufferPool::Shelf {
    std::size_t keep = 0;
    mutable std::mutex mutex;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> idle;
    std::uint64_t allocations = 0;

    // Blocks lent out before a size change are freed here: after a switch from 640 x 480 to 1280 x
    // 720, a late 640 x 480 block must not be reused as the larger one.
    void Return(std::unique_ptr<std::uint8_t[]> storage, std::uint32_t w, std::uint32_t h) {
        std::lock_guard lock(mutex);
        if (w == width && h == height && idle.size() < keep) idle.push_back(std::move(storage));
    }
};

PixelBufferPool::PixelBufferPool(std::size_t keep) : shelf_(std::make_shared<Shelf>()) { shelf_->keep = keep; }

PixelBufferRef PixelBufferPool::Take(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > kPoolMaxSide || height > kPoolMaxSide) return nullptr;
    std::unique_ptr<std::uint8_t[]> storage;
    {
        std::lock_guard lock(shelf_->mutex);
        if (width != shelf_->width || height != shelf_->height) {
            shelf_->idle.clear();
            shelf_->width = width;
            shelf_->height = height;
        }
        if (!shelf_->idle.empty()) {
            storage = std::move(shelf_->idle.back());
            shelf_->idle.pop_back();
        } else {
            ++shelf_->allocations;
        }
    }
    // Widened before multiplying; the largest buffer is 65536 * 16384 bytes, 1 GiB.
    const std::size_t bytesPerRow = std::size_t{width} * 4;
    if (!storage) storage.reset(new (std::nothrow) std::uint8_t[bytesPerRow * height]);
    if (!storage) return nullptr;

    // The storage pointer still owns the pixels here, so a failure frees them.
    auto* buffer = new (std::nothrow) PixelBuffer{width, height, bytesPerRow, storage.get()};
    if (buffer == nullptr) return nullptr;
    // The deleter owns the memory from here on and hands it back to the shelf it came from.
    std::uint8_t* raw = storage.release();
    return PixelBufferRef(buffer, [shelf = shelf_, raw](PixelBuffer* released) {
        shelf->Return(std::unique_ptr<std::uint8_t[]>(raw), released->width, released->height);
        delete released;
    });
}

std::uint64_t PixelBufferPool::Allocations() const {
    std::lock_guard lock(shelf_->mutex);
    return shelf_->allocations;
}

}  // namespace vorlyn::platform
