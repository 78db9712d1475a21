#include "platform/x11/x11_shm_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace vorlyn::platform {

namespace {
constexpr std::uint32_t kShmMaxSide = 16384;
}

std::unique_ptr<ShmSegment> ShmSegment::Create(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        ::shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    return std::unique_ptr<ShmSegment>(new ShmSegment(id, static_cast<std::uint8_t*>(address)));
}

// Removal comes first: while this process is still attached the id cannot belong to anybody else.
ShmSegment::~ShmSegment() {
    ::shmctl(id_, IPC_RMID, nullptr);
    ::shmdt(data_);
}

void ShmSegment::MarkRemoved() { ::shmctl(id_, IPC_RMID, nullptr); }

PixelBufferPool::PixelBufferPool(std::uint32_t width, std::uint32_t height, std::size_t capacity,
                                 std::function<void()> onRelease)
    : width_(width), height_(height), capacity_(capacity), onRelease_(std::move(onRelease)) {
    slots_.reserve(capacity);
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::Create(std::uint32_t width, std::uint32_t height,
                                                         std::size_t capacity, std::function<void()> onRelease) {
    if (width == 0 || height == 0 || width > kShmMaxSide || height > kShmMaxSide || capacity == 0) return nullptr;
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(width, height, capacity, std::move(onRelease)));
}

std::optional<std::size_t> PixelBufferPool::Acquire() {
    std::lock_guard lock(mutex_);
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
        if (!slots_[slot].busy) {
            slots_[slot].busy = true;
            return slot;
        }
    }
    if (slots_.size() == capacity_) return std::nullopt;
    std::unique_ptr<ShmSegment> segment = ShmSegment::Create(bytesPerRow() * height_);
    if (!segment) return std::nullopt;
    slots_.push_back(Slot{.segment = std::move(segment), .busy = true});
    return slots_.size() - 1;
}

void PixelBufferPool::Abandon(std::size_t slot) {
    std::lock_guard lock(mutex_);
    slots_[slot].busy = false;
}

void PixelBufferPool::Release(std::size_t slot) {
    Abandon(slot);
    if (onRelease_) onRelease_();
}

PixelBufferRef PixelBufferPool::HandOut(std::size_t slot) {
    auto* buffer = new PixelBuffer{
        .width = width_, .height = height_, .bytesPerRow = bytesPerRow(), .data = slots_[slot].segment->data()};
    return PixelBufferRef(buffer, [pool = shared_from_this(), slot](PixelBuffer* released) {
        delete released;
        pool->Release(slot);
    });
}

}  // namespace vorlyn::platform
