// The tile plane encoder state's sizing and resets.

#include "host/capture/tiles/tile_plane_encoder_state.h"

#include <algorithm>

namespace vorlyn {

std::atomic<std::uint64_t> g_keyframesPublished{0};

namespace {

template <typename T>
void AssignZeroed(std::vector<T>& values, std::size_t count) {
    // Unlike resize(), assign also overwrites elements that already exist, so no mark from the old
    // tile grid survives under a reused index.
    values.assign(count, T{});
}

}  // namespace

void TilePlaneEncoderState::Resize(std::size_t frameBytes, std::size_t tiles, std::size_t encodedCapacity) {
    prevBits_.assign(frameBytes, 0);
    sourceBits_.assign(frameBytes, 0);
    // The zeroed buffers are not a picture any viewer holds, so the reference must count as
    // invalid until it is filled again.
    prevBitsValid = false;
    AssignZeroed(tileDegraded, tiles);
    degradedTileCount.store(0);
    AssignZeroed(tileRefValid, tiles);
    AssignZeroed(tileRefGeneration, tiles);
    AssignZeroed(tileLastUpdateFrame, tiles);
    AssignZeroed(tileChangeSerial, tiles);
    AssignZeroed(tileChangeCount, tiles);
    AssignZeroed(tileCalm, tiles);
    AssignZeroed(tileIsUi, tiles);
    AssignZeroed(tileForceResend, tiles);
    AssignZeroed(flatTileColour, tiles);
    AssignZeroed(flatTileGeneration, tiles);
    AssignZeroed(flatTileSeenAtMs, tiles);
    AssignZeroed(tileShownColour, tiles);
    AssignZeroed(dirtySeen, tiles);
    flatHeldCount = 0;
    flatDueAtMs.store(0);
    encodedPayload.assign(encodedCapacity, 0);
    tileScratch.assign(8192, 0);
    tileScratch2.assign(8192, 0);
    scrollMoves.clear();
    scrollStats = {};
    scrollIdleRuns = 0;
    scrollCooldownFrames = 0;
    changeClock = 0;
    lastChangeScanAt = 0;
    lastChangeScanCapture = 0;
    bandedKeyframeRefusals = 0;
    // The lowest int32 stands for no known position, since 0,0 could be a real cursor position.
    lastCursorX = std::numeric_limits<std::int32_t>::min();
    lastCursorY = std::numeric_limits<std::int32_t>::min();
    dirtyTiles.clear();
    debtTiles.clear();
    videoDebtTiles.clear();
    {
        std::lock_guard lock(refinePendingMutex);
        AssignZeroed(tileRefinePending, tiles);
    }
    refinePendingCount = 0;
    stats = {};
    // tileFrameNumber itself is not reset, so numbering runs on across a resize; at frame 500 the
    // census restarts from 500, not 0.
    censusFrameNumber = tileFrameNumber;
}

// Keeps the buffer sizes, the reference picture and its validity; Resize in turn leaves the budget
// and the video bypass alone.
void TilePlaneEncoderState::ResetForHostingPeriod(bool lanOnlyStream) {
    budget.refinePacer = MacRefinementPacer{};
    budget.frameBudgetTier = InitialFrameBudgetTier(lanOnlyStream);
    budget.denseStreak = 0;
    budget.churnStreak = 0;
    tileVideoBypass.store(false);
    fullFrameVideoActive = false;
    std::fill(tileDegraded.begin(), tileDegraded.end(), std::uint8_t{0});
    degradedTileCount.store(0);
    std::lock_guard lock(refinePendingMutex);
    std::fill(tileRefinePending.begin(), tileRefinePending.end(), std::uint8_t{0});
    refinePendingCount = 0;
}

// The count must equal the number of nonzero marks, so it moves only when a mark flips. Marking
// tile 3 twice returns true, then false, and adds 1; an index past the end also returns false.
bool TilePlaneEncoderState::MarkDegraded(std::size_t tile) {
    if (tile >= tileDegraded.size() || tileDegraded[tile] != 0) {
        return false;
    }
    tileDegraded[tile] = 1;
    degradedTileCount.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void TilePlaneEncoderState::ClearDegraded(std::size_t tile) {
    if (tile < tileDegraded.size() && tileDegraded[tile] != 0) {
        tileDegraded[tile] = 0;
        // Reached only for a set mark, which keeps the unsigned count from wrapping below zero
        // when a tile is cleared twice.
        degradedTileCount.fetch_sub(1, std::memory_order_relaxed);
    }
}

}  // namespace vorlyn
