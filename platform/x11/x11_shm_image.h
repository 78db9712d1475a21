#pragma once

// Shared-memory pixel storage for X11 capture: System V segments the X server can write into (MIT-SHM) and a
// bounded pool of them handed out as PixelBufferRef.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/pixel_buffer.h"

namespace vorlyn::platform {

// One segment mapped into this process. It is marked for removal before it is unmapped, so it disappears
// once every attacher (the X server included) has detached, even if the process dies.
class ShmSegment {
public:
    static std::unique_ptr<ShmSegment> Create(std::size_t bytes);
    ~ShmSegment();
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    int id() const { return id_; }
    std::uint8_t* data() const { return data_; }
    // Once the X server has attached: nobody else can attach any more.
    void MarkRemoved();

private:
    ShmSegment(int id, std::uint8_t* data) : id_(id), data_(data) {}

    int id_;
    std::uint8_t* data_;
};

// Up to `capacity` BGRA buffers of one size, allocated on first need. Each handed-out buffer keeps the pool
// alive, so buffers stay valid after their producer is gone; releasing one calls `onRelease` (any thread).
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    // Null for a zero size, a side above 16384 or a zero capacity.
    static std::shared_ptr<PixelBufferPool> Create(std::uint32_t width, std::uint32_t height, std::size_t capacity,
                                                   std::function<void()> onRelease);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::size_t bytesPerRow() const { return std::size_t{width_} * 4; }

    // Reserves a free slot, allocating one while below capacity; empty when every slot is out or memory ran out.
    std::optional<std::size_t> Acquire();
    // Storage of a reserved slot.
    ShmSegment& Segment(std::size_t slot) const { return *slots_[slot].segment; }
    // Gives a reserved slot back unused.
    void Abandon(std::size_t slot);
    // Hands a reserved, filled slot out; it returns to the pool when the last reference goes.
    PixelBufferRef HandOut(std::size_t slot);

private:
    PixelBufferPool(std::uint32_t width, std::uint32_t height, std::size_t capacity, std::function<void()> onRelease);
    void Release(std::size_t slot);

    struct Slot {
        std::unique_ptr<ShmSegment> segment;
        bool busy = false;
    };

    const std::uint32_t width_;
    const std::uint32_t height_;
    const std::size_t capacity_;
    const std::function<void()> onRelease_;
    std::mutex mutex_;
    std::vector<Slot> slots_;  // reserved to capacity: never reallocates
};

}  // namespace vorlyn::platform
