/*
 * Lays out each NV12 picture in one block, luma rows first and chroma rows after them at the same
 * stride, and recycles such blocks for a pool. Acquire counts a buffer as live, takes an idle
 * block or allocates one, and wraps it in a reference whose deleter hands the block back. The pool
 * and its deleters share one state object, so a buffer released after the pool's end still finds
 * its mutex and count.
 */
#include "platform/nv12_buffer.h"

#include <mutex>
#include <new>
#include <vector>

namespace vorlyn::platform {

namespace {

// Rows start on 64-byte boundaries so vectorised converters and encoders read whole lines.
constexpr std::size_t kRowAlignment = 64;

// Rounds up to a multiple of 64: width 1366 gives (1366 + 63) / 64 = 22 units, so 1408, while 1920
// stays 1920.
std::size_t AlignedStride(std::uint32_t width) {
    return (std::size_t{width} + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

struct Storage {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t stride = 0;
};

Storage AllocateStorage(std::uint32_t width, std::uint32_t height) {
    Storage storage;
    storage.stride = AlignedStride(width);
    // Chroma adds half as many rows: 1920 x 1080 takes 1920 * (1080 + 540) = 3,110,400 bytes.
    const std::size_t size = storage.stride * (std::size_t{height} + height / 2);
    storage.bytes.reset(new (std::nothrow) std::uint8_t[size]());
    return storage;
}

void Attach(Nv12Buffer& buffer, std::uint32_t width, std::uint32_t height, const Storage& storage) {
    buffer.width = width;
    buffer.height = height;
    buffer.yStride = storage.stride;
    buffer.uvStride = storage.stride;
    buffer.y = storage.bytes.get();
    buffer.uv = buffer.y + storage.stride * height;
}

// The base has no virtual destructor, so references must be created from this derived type for
// their deleter to free the storage as well.
struct HeapNv12Buffer : Nv12Buffer {
    Storage storage;
};

}  // namespace

bool IsValidNv12Size(std::uint32_t width, std::uint32_t height) {
    return width >= 2 && height >= 2 && width <= kMaxNv12Width && height <= kMaxNv12Height && width % 2 == 0 &&
           height % 2 == 0;
}

Nv12BufferRef MakeNv12Buffer(std::uint32_t width, std::uint32_t height) {
    if (!IsValidNv12Size(width, height)) return nullptr;
    auto buffer = std::make_shared<HeapNv12Buffer>();
    buffer->storage = AllocateStorage(width, height);
    if (!buffer->storage.bytes) return nullptr;
    Attach(*buffer, width, height, buffer->storage);
    return buffer;
}

struct Nv12BufferPool::Shared {
    std::mutex mutex;
    std::vector<Storage> idle;
    std::uint32_t live = 0;
    std::uint32_t maxLive = 0;
    bool open = true;  // false once the pool is gone: returning storage frees it
};

Nv12BufferPool::Nv12BufferPool(std::uint32_t width, std::uint32_t height, std::uint32_t maxLiveBuffers)
    : width_(width), height_(height), shared_(std::make_shared<Shared>()) {
    shared_->maxLive = maxLiveBuffers;
}

Nv12BufferPool::~Nv12BufferPool() {
    std::lock_guard lock(shared_->mutex);
    shared_->open = false;
    shared_->idle.clear();
}

Nv12BufferRef Nv12BufferPool::Acquire() {
    if (!IsValidNv12Size(width_, height_)) return nullptr;
    Storage storage;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->live >= shared_->maxLive) return nullptr;
        // Claims the slot under the lock before allocating outside it, so concurrent callers
        // cannot pass maxLive together. Each failure below has to give the slot back.
        ++shared_->live;
        if (!shared_->idle.empty()) {
            storage = std::move(shared_->idle.back());
            shared_->idle.pop_back();
        }
    }
    if (!storage.bytes) storage = AllocateStorage(width_, height_);
    if (!storage.bytes) {
        std::lock_guard lock(shared_->mutex);
        --shared_->live;
        return nullptr;
    }

    auto* buffer = new (std::nothrow) HeapNv12Buffer();
    if (buffer == nullptr) {
        std::lock_guard lock(shared_->mutex);
        --shared_->live;
        return nullptr;
    }
    buffer->storage = std::move(storage);
    Attach(*buffer, width_, height_, buffer->storage);
    auto release = [shared = shared_](HeapNv12Buffer* returned) {
        // Declared before the lock and therefore destroyed after it: once the pool is closed, the
        // block is freed with the mutex already released.
        std::unique_ptr<HeapNv12Buffer> owned(returned);
        std::lock_guard lock(shared->mutex);
        --shared->live;
        if (shared->open) shared->idle.push_back(std::move(owned->storage));
    };
    try {
        return Nv12BufferRef(buffer, std::move(release));
    } catch (const std::bad_alloc&) {
        // The shared_ptr constructor has already run the deleter.
        return nullptr;
    }
}

std::uint32_t Nv12BufferPool::LiveBuffers() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->live;
}

}  // namespace vorlyn::platform
