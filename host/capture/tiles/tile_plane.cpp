#include "host/capture/tiles/tile_plane.h"

#include <algorithm>

namespace vorlyn {

TilePlane::ReadyFrame* TilePlane::BeginWrite() {
    MutexLock lock(mutex_);
    for (ReadyFrame& candidate : slots_) {
        std::uint32_t expected = kSlotFree;
        if (candidate.state.compare_exchange_strong(expected, kSlotWriting)) {
            return &candidate;
        }
    }
    ReadyFrame* oldest = nullptr;
    for (ReadyFrame& candidate : slots_) {
        const bool older = oldest == nullptr || candidate.sequence < oldest->sequence;
        if (candidate.state.load() == kSlotReady && older) {
            oldest = &candidate;
        }
    }
    std::uint32_t expected = kSlotReady;
    if (oldest != nullptr && oldest->state.compare_exchange_strong(expected, kSlotWriting)) {
        return oldest;
    }
    return nullptr;
}

void TilePlane::Publish(ReadyFrame& slot) {
    {
        MutexLock lock(mutex_);
        slot.sequence = ingestSequence_.fetch_add(1) + 1;
        slot.state.store(kSlotReady, std::memory_order_release);
    }
    workCv_.notify_one();
}

bool TilePlane::AnySlotReady() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const ReadyFrame& slot) {
        return slot.state.load(std::memory_order_acquire) == kSlotReady;
    });
}

bool TilePlane::WaitForWork(std::chrono::milliseconds timeout,
                            const std::function<bool(bool slotReady)>& workAvailable) {
    MutexLock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!workAvailable(AnySlotReady())) {
        if (workCv_.wait_until(lock.native(), deadline) == std::cv_status::timeout) {
            return workAvailable(AnySlotReady());
        }
    }
    return true;
}

TilePlane::ReadyFrame* TilePlane::ClaimNewestLocked() {
    ReadyFrame* newest = nullptr;
    for (ReadyFrame& slot : slots_) {
        std::uint32_t expected = kSlotReady;
        if (!slot.state.compare_exchange_strong(expected, kSlotTaken)) {
            continue;
        }
        if (newest == nullptr || slot.sequence > newest->sequence) {
            if (newest != nullptr) {
                newest->state.store(kSlotFree);
            }
            newest = &slot;
        } else {
            slot.state.store(kSlotFree);
        }
    }
    return newest;
}

void TilePlane::ResizeSlots(std::size_t frameBytes, std::uint32_t width, std::uint32_t height) {
    for (ReadyFrame& slot : slots_) {
        slot.pixels.assign(frameBytes, 0);
        slot.width = width;
        slot.height = height;
        slot.state.store(kSlotFree);
    }
}

void TilePlane::WakeAllWaiters() {
    // Taking the mutex before notifying makes sure no waiter misses what changed.
    { MutexLock lock(mutex_); }
    workCv_.notify_all();
}

void TilePlane::FreeAllSlots() {
    MutexLock lock(mutex_);
    for (ReadyFrame& slot : slots_) {
        slot.state.store(kSlotFree);
    }
    ingestSequence_.store(0);
}

}  // namespace vorlyn
