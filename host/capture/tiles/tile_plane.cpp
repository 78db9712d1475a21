/*
 * Passes captured frames to the tile worker through a small set of slots and keeps the map of
 * tiles to re-examine. The writer takes a slot with BeginWrite, fills it and calls Publish; the
 * worker wakes in WaitForWork, claims the newest ready slot and frees it when done. Atomic state
 * changes decide who holds a slot, so a frame can be replaced before it is claimed but not while
 * it is being read. Capture damage and plane repairs set marks in the suspect map, which later
 * decides which tiles get compared.
 */
#include "host/capture/tiles/tile_plane.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace vorlyn {

namespace {

// Rows are bounded through `size` rather than a row count: with tilesX 10 and size 60, tile (3, 5)
// gives 53, while (3, 6) gives 63 and is rejected. An empty map rejects every tile.
std::optional<std::size_t> TileIndex(int tx, int ty, std::int32_t tilesX, std::size_t size) {
    if (tx < 0 || ty < 0 || tx >= tilesX) {
        return std::nullopt;
    }
    const std::size_t index = static_cast<std::size_t>(ty) * static_cast<std::size_t>(tilesX) + tx;
    return index < size ? std::optional(index) : std::nullopt;
}

}  // namespace

TilePlane::TilePlane(TilePlaneHooks hooks, TileKeyframeFlags keyframe)
    : hooks_(std::move(hooks)), keyframe_(keyframe) {}

// The lambdas capture `this`, which stays valid because a TilePlane can be neither copied nor
// assigned.
PlaneSessionHooks TilePlane::MakePlaneSessionHooks() {
    PlaneSessionHooks hooks;
    hooks.setTileSuspect = [this](std::uint32_t tx, std::uint32_t ty) {
        const std::int32_t tilesX = hooks_.canvas().tilesX;
        SetSuspectAt(static_cast<int>(tx), static_cast<int>(ty), tilesX);
        // A tile on the exact plane is repaired by sending it again, even where the reference says the viewer
        // has it: the viewer's report is what disagreed.
        const std::size_t tile = std::size_t{ty} * static_cast<std::size_t>(tilesX) + tx;
        // A lent tile (loan generation not 0) is only marked suspect. The size checks cover the
        // time before the per-tile arrays match the grid.
        if (tile < encoder_.tileForceResend.size() && tile < ownership_.tileLoanGeneration.size() &&
            ownership_.tileLoanGeneration[tile] == 0) {
            encoder_.tileForceResend[tile] = 1;
        }
    };
    hooks.anyViewerReportsPlaneDigest = [this] { return hooks_.anyViewerReportsPlaneDigest(); };
    hooks.markTileDegraded = [this](std::size_t tile) {
        // The time moves only when MarkDegraded returns true, so a false result leaves
        // lastDegradeAt alone.
        if (encoder_.MarkDegraded(tile)) {
            encoder_.budget.lastDegradeAt = hooks_.nowNs();
        }
    };
    hooks.resolveVideoDamageThrough = [this](std::uint64_t serial, std::uint64_t tileFrame) {
        hooks_.resolveVideoDamageThrough(serial, tileFrame);
    };
    return hooks;
}

TilePlane::ReadyFrame* TilePlane::BeginWrite() {
    MutexLock lock(mutex_);
    for (ReadyFrame& candidate : slots_) {
        std::uint32_t expected = kSlotFree;
        if (candidate.state.compare_exchange_strong(expected, kSlotWriting)) {
            return &candidate;
        }
    }
    // No slot is free, so the oldest unclaimed frame is given up. Slots being written or read are
    // passed over, because their pixels are in use.
    ReadyFrame* oldest = nullptr;
    for (ReadyFrame& candidate : slots_) {
        const bool older = oldest == nullptr || candidate.sequence < oldest->sequence;
        if (candidate.state.load() == kSlotReady && older) {
            oldest = &candidate;
        }
    }
    std::uint32_t expected = kSlotReady;
    // Release frees slots without the mutex, so the state is changed by compare-exchange here too;
    // if that fails the caller gets null and has no slot to fill.
    if (oldest != nullptr && oldest->state.compare_exchange_strong(expected, kSlotWriting)) {
        return oldest;
    }
    return nullptr;
}

void TilePlane::Publish(ReadyFrame& slot) {
    {
        MutexLock lock(mutex_);
        // The sequence is written before the state turns ready, so whoever sees the slot ready
        // also sees its number. Numbers start at 1 after a reset.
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
    // The predicate runs before the first wait, so work published earlier is not slept through.
    // The deadline is fixed once, so wake-ups without work do not extend the timeout.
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
        // Each ready slot is taken first and compared afterwards. With ready sequences 7, 9 and 8
        // in slot order, 7 is freed when 9 turns up, 8 is freed at once, and 9 is returned still
        // taken.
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

bool TilePlane::EncodeMaintenanceFrameLocked(FrameHeader& header, std::vector<std::uint8_t>& payload,
                                             bool handoffsOnly, const PlaneMaintenanceInputs& inputs) {
    return ownership_.EncodePlaneMaintenanceFrame(header, payload, handoffsOnly, inputs, encoder_.tileFrameNumber,
                                                  planeHooks_);
}

void TilePlane::DrainDirtyRects() { DrainDirtyRects(hooks_.canvas()); }

void TilePlane::DrainDirtyRects(const TileCanvas& canvas) {
    const std::size_t tiles = canvas.TileCount();
    // An unmeasured canvas returns before the hook is called, so this call takes no damage out of
    // the capture.
    if (tiles == 0) {
        return;
    }
    std::vector<RECT> rects;
    const bool overflow = hooks_.drainDamage(rects);
    // The drained rectangles can be dropped here, since marking the whole map covers them.
    if (suspectTiles_.size() != tiles) {
        suspectTiles_.assign(tiles, 1);
        return;
    }
    if (overflow) {
        std::fill(suspectTiles_.begin(), suspectTiles_.end(), std::uint8_t{1});
        return;
    }
    const std::int64_t tile = kCaptureTileSize;
    for (const RECT& r : rects) {
        // Edges are clamped in 64 bits, and a rectangle that is empty or off the canvas is skipped
        // below.
        const std::int64_t left = std::max<std::int64_t>(static_cast<std::int32_t>(r.left), 0);
        const std::int64_t top = std::max<std::int64_t>(static_cast<std::int32_t>(r.top), 0);
        const std::int64_t right = std::min<std::int64_t>(static_cast<std::int32_t>(r.right), canvas.width);
        const std::int64_t bottom = std::min<std::int64_t>(static_cast<std::int32_t>(r.bottom), canvas.height);
        if (left >= right || top >= bottom) {
            continue;
        }
        // The right and bottom edges are exclusive, hence the minus one: a rectangle ending
        // exactly at a tile border does not mark the tile beyond it.
        const std::int64_t lastX = std::min<std::int64_t>((right - 1) / tile, canvas.tilesX - 1);
        const std::int64_t lastY = std::min<std::int64_t>((bottom - 1) / tile, canvas.tilesY - 1);
        for (std::int64_t ty = top / tile; ty <= lastY; ++ty) {
            for (std::int64_t tx = left / tile; tx <= lastX; ++tx) {
                suspectTiles_[static_cast<std::size_t>(ty * canvas.tilesX + tx)] = 1;
            }
        }
    }
}

bool TilePlane::TileIsSuspect(int tx, int ty) const { return SuspectAt(tx, ty, hooks_.canvas().tilesX); }

void TilePlane::SetTileSuspect(int tx, int ty) { SetSuspectAt(tx, ty, hooks_.canvas().tilesX); }

void TilePlane::ClearTileSuspect(int tx, int ty) { ClearSuspectAt(tx, ty, hooks_.canvas().tilesX); }

// Before the first drain the map is empty, so every tile reads as suspect.
bool TilePlane::SuspectAt(int tx, int ty, std::int32_t tilesX) const {
    const auto index = TileIndex(tx, ty, tilesX, suspectTiles_.size());
    return !index || suspectTiles_[*index] != 0;
}

void TilePlane::SetSuspectAt(int tx, int ty, std::int32_t tilesX) {
    if (const auto index = TileIndex(tx, ty, tilesX, suspectTiles_.size())) {
        suspectTiles_[*index] = 1;
    }
}

void TilePlane::ClearSuspectAt(int tx, int ty, std::int32_t tilesX) {
    if (const auto index = TileIndex(tx, ty, tilesX, suspectTiles_.size())) {
        suspectTiles_[*index] = 0;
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
    // The slots are freed under the same lock, so no old ready frame can outrank the low numbers
    // that follow.
    ingestSequence_.store(0);
}

}  // namespace vorlyn
