/*
 * Keeps for each tile the highest exact and the highest video generation recorded, each with the
 * sequence number of its record. RecordExact and RecordHandoff take the next sequence number;
 * AppendOwnershipWatermark then writes that number into recordStream and keeps a snapshot under
 * it, so CheckPlaneDigest can later compare a viewer's digest with the state its watermark names.
 * A mismatch queues rows, which AppendPlaneMaintenanceTiles drains together with repeated
 * hand-offs and a paced sweep over lent tiles. Records must therefore be taken before the
 * watermark that is to cover them.
 */
#include "host/capture/tiles/plane_ownership.h"

#include "foundation/logger.h"
#include "host/capture/tiles/handoff_records.h"
#include "host/capture/tiles/sync_diagnostics_hook.h"

#include <algorithm>

namespace vorlyn {
namespace {

constexpr std::int64_t kOwnershipNsPerMs = 1'000'000;
constexpr std::int64_t kDigestSummaryIntervalNs = 5'000'000'000;
constexpr std::int64_t kHandoffFilterLogIntervalNs = 1'000'000'000;
constexpr std::int64_t kOwnershipRetainedVideoStaleNs = 4'000'000'000;
constexpr std::int64_t kMinRefreshGapNs = 16 * kOwnershipNsPerMs;

template <typename T>
void ResizeZeroed(std::vector<T>& values, std::size_t count) {
    values.assign(count, T{0});
}

// The tile's rectangle clipped to the canvas; empty (w or h 0) when the tile lies off the canvas.
TileRect TileRectOnCanvas(const PlaneGeometry& grid, std::uint32_t tx, std::uint32_t ty) {
    const std::uint64_t x = std::uint64_t{tx} * kTileSide;
    const std::uint64_t y = std::uint64_t{ty} * kTileSide;
    // Also keeps the subtractions below from wrapping, since x and y are then smaller than the
    // canvas size.
    if (x >= grid.captureWidth || y >= grid.captureHeight) {
        return {};
    }
    return {static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
            static_cast<std::uint16_t>(std::min<std::uint64_t>(kTileSide, grid.captureWidth - x)),
            static_cast<std::uint16_t>(std::min<std::uint64_t>(kTileSide, grid.captureHeight - y))};
}

// Calls `visit(tile)` for every tile of columns col0..col1 and rows row0..row1 that lies on the grid.
template <typename Visit>
void ForEachGridTile(const PlaneGeometry& grid, std::uint32_t col0, std::uint32_t col1, std::uint32_t row0,
                     std::uint32_t row1, Visit visit) {
    // With a zero count, tilesX - 1 or tilesY - 1 would wrap to the largest 32-bit value and the
    // loops would visit tiles that do not exist.
    if (grid.tilesX == 0 || grid.tilesY == 0) return;
    for (std::uint32_t ty = row0; ty <= std::min(row1, grid.tilesY - 1); ++ty) {
        for (std::uint32_t tx = col0; tx <= std::min(col1, grid.tilesX - 1); ++tx) {
            visit(std::size_t{ty} * grid.tilesX + tx);
        }
    }
}

}  // namespace

// ownershipRecordSeq, the queued repair rows and lastRefreshAt survive a resize, so code that
// takes a repair row must check it against the current grid.
void PlaneOwnership::Resize(std::uint32_t tilesX, std::uint32_t tilesY) {
    const std::size_t tiles = std::size_t{tilesX} * tilesY;
    ResizeZeroed(tileExactGeneration, tiles);
    ResizeZeroed(tileVideoGeneration, tiles);
    ResizeZeroed(tileExactSequence, tiles);
    ResizeZeroed(tileVideoSequence, tiles);
    ResizeZeroed(tileLoanGeneration, tiles);
    ResizeZeroed(tileToldExact, tiles);
    ResizeZeroed(tileVideoDamageAt, tiles);
    // Indices of the old grid mean nothing in the new one.
    ownershipRefreshTiles.clear();
    refreshCursor = 0;
    ownershipHistory.clear();
    // With the sequence kept and this zeroed, the next AppendOwnershipWatermark stamps again even
    // without a new record, provided one was ever taken, and so puts a snapshot of the new grid
    // size into the emptied history.
    lastWatermarkSeq = 0;
    highestDamageHandled = 0;
}

void PlaneOwnership::ClearLoans() {
    std::fill(tileLoanGeneration.begin(), tileLoanGeneration.end(), 0);
}

void PlaneOwnership::ResetDigestState() {
    digestsReceived = 0;
    digestsCompared = 0;
    digestsWithoutWatermark = 0;
    digestsExpired = 0;
    digestsBusy.store(0, std::memory_order_relaxed);
    digestMismatches = 0;
    digestsIndeterminate = 0;
    lastDigestSummaryAt = 0;
    const std::lock_guard lock(repairRowsMutex);
    pendingRepairRows.clear();
}

// All tiles of one call share one sequence number, which is used up even if no tile changes. A
// lower generation does not replace a higher one: with 7 stored, a record of 5 only sets the told
// flag, while another 7 keeps the generation and takes the newer sequence. Generation 0 likewise
// touches nothing but the flag.
void PlaneOwnership::RecordExact(const PlaneGeometry& grid, std::uint32_t col0, std::uint32_t col1,
                                 std::uint32_t row0, std::uint32_t row1, std::uint64_t generation) {
    const std::uint64_t sequence = ++ownershipRecordSeq;
    // While the vectors do not match the grid, told flags are still set where they exist, but
    // generations are not, because the index could mean another tile or lie past the end.
    const bool sized = tileExactGeneration.size() == grid.Tiles() && tileExactSequence.size() == grid.Tiles();
    ForEachGridTile(grid, col0, col1, row0, row1, [&](std::size_t tile) {
        if (tile < tileToldExact.size()) tileToldExact[tile] = 1;
        if (sized && generation != 0 && generation >= tileExactGeneration[tile]) {
            tileExactGeneration[tile] = generation;
            tileExactSequence[tile] = sequence;
        }
    });
}

void PlaneOwnership::RecordHandoff(const PlaneGeometry& grid, std::uint32_t col0, std::uint32_t col1,
                                   std::uint32_t row0, std::uint32_t row1, std::uint64_t generation) {
    const std::uint64_t sequence = ++ownershipRecordSeq;
    const bool sized = tileVideoGeneration.size() == grid.Tiles() && tileVideoSequence.size() == grid.Tiles();
    ForEachGridTile(grid, col0, col1, row0, row1, [&](std::size_t tile) {
        if (tile < tileToldExact.size()) tileToldExact[tile] = 0;
        if (sized && generation != 0 && generation >= tileVideoGeneration[tile]) {
            tileVideoGeneration[tile] = generation;
            tileVideoSequence[tile] = sequence;
            RaiseHighestLoanedGeneration(generation);
        }
    });
}

void PlaneOwnership::RaiseHighestLoanedGeneration(std::uint64_t generation) {
    std::uint64_t highest = highestLoanedGeneration.load(std::memory_order_relaxed);
    // A failed exchange reloads `highest`, so the loop also ends when another thread has stored an
    // equal or larger value; with 12 already stored, an attempt to raise to 10 writes nothing.
    while (highest < generation &&
           !highestLoanedGeneration.compare_exchange_weak(highest, generation, std::memory_order_acq_rel)) {
    }
}

// Repeats the hand-off of one lent tile without taking a new record sequence. The caller must have
// checked that the grid is not empty and that tileLoanGeneration covers it. The index is
// row-major: tile 65 in a grid 30 wide is column 5, row 2.
void PlaneOwnership::AppendTileHandoff(const PlaneGeometry& grid, std::size_t tile, std::uint32_t& appended) {
    const TileRect rect = TileRectOnCanvas(grid, static_cast<std::uint32_t>(tile % grid.tilesX),
                                           static_cast<std::uint32_t>(tile / grid.tilesX));
    // A grid tile wholly off the canvas has nothing to announce; `appended` stays put, which the
    // sweep's budget relies on.
    if (rect.w == 0 || rect.h == 0) {
        return;
    }
    AppendVideoHandoffRecord(recordStream, rect, tileLoanGeneration[tile]);
    if (tileToldExact.size() == grid.Tiles()) {
        tileToldExact[tile] = 0;
    }
    ++appended;
}

std::uint32_t PlaneOwnership::AppendPlaneMaintenanceTiles(bool enabled, bool suppress, const PlaneGeometry& grid,
                                                          std::int64_t nowNs, std::int64_t retainedVideoAt,
                                                          const PlaneSessionHooks& hooks) {
    const std::size_t tiles = grid.Tiles();
    // Passing this also proves that `tiles` is not zero, which the modulo operations of the sweep
    // depend on. An early return leaves repeats and repair rows queued for a later pass.
    if (suppress || !enabled || tileLoanGeneration.empty() || tileLoanGeneration.size() != tiles) {
        return 0;
    }
    std::uint32_t appended = 0;

    for (const std::uint32_t tile : ownershipRefreshTiles) {
        // A tile may have gone back to the exact plane since it was listed; repeating its hand-off
        // would then announce a loan that no longer exists.
        if (tile < tiles && tileLoanGeneration[tile] != 0) {
            AppendTileHandoff(grid, tile, appended);
        }
    }
    ownershipRefreshTiles.clear();

    std::vector<std::uint16_t> repairs;
    {
        // Rows are copied out under the lock and handled after it, so hooks.setTileSuspect does
        // not run with repairRowsMutex held. They leave the queue here, so a later mismatch can
        // queue the same row again.
        const std::lock_guard lock(repairRowsMutex);
        const auto taken = static_cast<std::ptrdiff_t>(std::min(kRepairRowsPerPass, pendingRepairRows.size()));
        repairs.assign(pendingRepairRows.begin(), pendingRepairRows.begin() + taken);
        pendingRepairRows.erase(pendingRepairRows.begin(), pendingRepairRows.begin() + taken);
    }
    for (const std::uint16_t row : repairs) {
        // A row queued for an earlier, taller grid may lie outside this one.
        if (row >= grid.tilesY || std::uint64_t{row} * kTileSide >= grid.captureHeight) {
            continue;
        }
        for (std::uint32_t tx = 0; tx < grid.tilesX; ++tx) {
            const std::size_t tile = std::size_t{row} * grid.tilesX + tx;
            if (tileLoanGeneration[tile] != 0) {
                AppendTileHandoff(grid, tile, appended);
            } else if (hooks.setTileSuspect) {
                hooks.setTileSuspect(tx, row);
            }
        }
    }

    // Sweep: re-announce every lent tile about once per period, whatever the frame rate.
    const bool staleVideo = retainedVideoAt != 0 && nowNs - retainedVideoAt >= kOwnershipRetainedVideoStaleNs;
    const bool digests = hooks.anyViewerReportsPlaneDigest && hooks.anyViewerReportsPlaneDigest();
    // The period is the time one sweep over the grid should take. With 3000 tiles and 20 ms since
    // the last pass, a period of 1 s gives 3000 * 20 / 1000 = 60 tiles; with digests arriving it
    // is 3000 * 20 / 30000 = 2.
    const std::uint64_t periodMs = digests ? 30'000 : staleVideo ? 10'000 : 1'000;
    const std::uint64_t floor = digests ? 2 : staleVideo ? 4 : 32;
    // Only the sweep is paced; the repeats and repairs above have already been appended. Leaving
    // lastRefreshAt unchanged lets the skipped time count towards the next budget.
    if (lastRefreshAt != 0 && nowNs - lastRefreshAt < kMinRefreshGapNs) {
        return appended;
    }
    const std::uint64_t elapsedMs =
        lastRefreshAt == 0 ? periodMs : static_cast<std::uint64_t>((nowNs - lastRefreshAt) / kOwnershipNsPerMs);
    const std::uint64_t budget = std::max<std::uint64_t>(
        std::min<std::uint64_t>(tiles * elapsedMs / periodMs, kMaxRefreshTilesPerPass), floor);
    lastRefreshAt = nowNs;

    const std::size_t start = static_cast<std::size_t>(refreshCursor % tiles);
    std::size_t visited = 0;
    std::uint64_t refreshed = 0;
    // The budget counts records, not visited tiles, so tiles on the exact plane use none of it;
    // the visit limit ends the pass after one lap when few tiles are lent.
    while (visited < tiles && refreshed < budget) {
        const std::size_t tile = (start + visited) % tiles;
        ++visited;
        if (tileLoanGeneration[tile] != 0) {
            const std::uint32_t before = appended;
            AppendTileHandoff(grid, tile, appended);
            refreshed += appended - before;
        }
    }
    // The next sweep goes on behind the last tile looked at, so that tiles late in the grid get
    // their turn.
    refreshCursor = (start + visited) % tiles;
    return appended;
}

bool PlaneOwnership::AppendOwnershipWatermark() {
    if (ownershipRecordSeq == 0 || ownershipRecordSeq == lastWatermarkSeq) {
        return false;
    }
    AppendOwnershipWatermarkRecord(recordStream, ownershipRecordSeq);
    lastWatermarkSeq = ownershipRecordSeq;
    // The oldest snapshot's buffers are reused once the history is full: a frame allocates nothing here.
    PlaneOwnershipSnapshot snapshot;
    if (ownershipHistory.size() >= kMaxOwnershipHistory) {
        snapshot = std::move(ownershipHistory.front());
        ownershipHistory.pop_front();
    }
    snapshot.recordSequence = ownershipRecordSeq;
    // These are copies because records taken later must not alter what this watermark stands for.
    snapshot.tileExactGeneration.assign(tileExactGeneration.begin(), tileExactGeneration.end());
    snapshot.tileVideoGeneration.assign(tileVideoGeneration.begin(), tileVideoGeneration.end());
    snapshot.tileExactSequence.assign(tileExactSequence.begin(), tileExactSequence.end());
    snapshot.tileVideoSequence.assign(tileVideoSequence.begin(), tileVideoSequence.end());
    ownershipHistory.push_back(std::move(snapshot));
    while (ownershipHistory.size() > kMaxOwnershipHistory) {
        ownershipHistory.pop_front();
    }
    return true;
}

bool PlaneOwnership::FilterMacHandoffPayload(std::uint64_t startGeneration, std::uint32_t& recordCount,
                                             const PlaneGeometry& grid, std::int64_t nowNs) {
    const StaleHandoffFilterResult result = FilterMacStaleHandoffs(
        recordStream, grid.captureWidth, grid.captureHeight, startGeneration, tileExactGeneration, tileVideoGeneration);
    if (!result.ok) {
        common::Logger::GetCoreLogger()->error(
            "[MAC-HANDOFF-FILTER] Invalid payload or ownership geometry; refusing publication.");
        return false;
    }
    recordCount = result.recordsKept;
    suppressedStaleCells += result.suppressedCells;
    // The count keeps adding up between log lines, so cells suppressed within the interval appear
    // in the next line instead of being lost.
    if (suppressedStaleCells != 0 && nowNs - lastHandoffFilterLogAt >= kHandoffFilterLogIntervalNs) {
        common::Logger::GetCoreLogger()->info(
            "[MAC-HANDOFF-FILTER] suppressed {} stale ownership cells; retained actual pixel generations.",
            suppressedStaleCells);
        suppressedStaleCells = 0;
        lastHandoffFilterLogAt = nowNs;
    }
    return true;
}

// Needs an exact match; a number between two watermarks finds nothing. The pointer goes into
// ownershipHistory, so it is good only until the next watermark or resize, and the caller must
// keep the tile mutex while using it.
const PlaneOwnershipSnapshot* PlaneOwnership::FindSnapshot(std::uint64_t watermark) const {
    for (auto it = ownershipHistory.rbegin(); it != ownershipHistory.rend(); ++it) {
        if (it->recordSequence == watermark) {
            return &*it;
        }
    }
    return nullptr;
}

PlaneDigestCheck PlaneOwnership::CheckPlaneDigest(const PlaneDigestWatermarkedHeader& header,
                                                  std::span<const std::uint8_t> rowCounts, const PlaneGeometry& grid,
                                                  std::int64_t nowNs) {
    PlaneDigestCheck check;
    const std::size_t tiles = grid.Tiles();
    // A digest for another grid is dropped before any counter moves, since its rows cannot be
    // matched to tiles here.
    if (tiles == 0 || tileLoanGeneration.size() != tiles || tileExactGeneration.size() != tiles ||
        header.cols != static_cast<std::uint16_t>(grid.tilesX) ||
        header.rows != static_cast<std::uint16_t>(grid.tilesY)) {
        return check;
    }
    const auto& logger = common::Logger::GetCoreLogger();
    ++digestsReceived;
    if (lastDigestSummaryAt == 0) {
        lastDigestSummaryAt = nowNs;
    } else if (nowNs - lastDigestSummaryAt >= kDigestSummaryIntervalNs) {
        logger->info("[PLANE-DIGEST 5s] received={} compared={} skipped(noWatermark={} expired={} busy={}) "
                     "mismatches={} indeterminate={} historyDepth={} recordSeq={}",
                     digestsReceived, digestsCompared, digestsWithoutWatermark, digestsExpired,
                     digestsBusy.load(std::memory_order_relaxed), digestMismatches, digestsIndeterminate,
                     ownershipHistory.size(), ownershipRecordSeq);
        lastDigestSummaryAt = nowNs;
    }
    if (header.watermark == 0) {
        ++digestsWithoutWatermark;
        return check;
    }

    const std::vector<std::uint64_t>* exact = &tileExactGeneration;
    const std::vector<std::uint64_t>* video = &tileVideoGeneration;
    const std::vector<std::uint64_t>* exactSeq = &tileExactSequence;
    const std::vector<std::uint64_t>* videoSeq = &tileVideoSequence;
    // A watermark equal to the current sequence reads the live vectors; others need their
    // snapshot, because records taken since may have changed the owners.
    if (header.watermark != ownershipRecordSeq) {
        const PlaneOwnershipSnapshot* snapshot = FindSnapshot(header.watermark);
        if (snapshot == nullptr) {
            ++digestsExpired;
            logger->warn("HostCaptureSession: plane digest watermark {} is outside retained history (current={}, "
                         "retained={}); comparison skipped.",
                         header.watermark, ownershipRecordSeq, ownershipHistory.size());
            return check;
        }
        exact = &snapshot->tileExactGeneration;
        video = &snapshot->tileVideoGeneration;
        exactSeq = &snapshot->tileExactSequence;
        videoSeq = &snapshot->tileVideoSequence;
    }
    // The first check covered only the loan and exact generation vectors; all four of these are
    // indexed below.
    if (exact->size() != tiles || video->size() != tiles || exactSeq->size() != tiles || videoSeq->size() != tiles) {
        return check;
    }
    ++digestsCompared;

    check.states.resize(tiles);
    for (std::size_t i = 0; i < tiles; ++i) {
        check.states[i] = HostTilePlaneState((*exact)[i], (*video)[i], (*exactSeq)[i], (*videoSeq)[i]);
    }
    check.comparison = ComparePlaneDigest(check.states, header.cols, header.rows, header.presentedGeneration,
                                          header.digestHash, rowCounts);
    check.compared = true;

    if (check.comparison.verdict == PlaneDigestVerdict::Indeterminate) {
        ++digestsIndeterminate;
    } else if (check.comparison.verdict == PlaneDigestVerdict::Mismatch) {
        ++digestMismatches;
        // Taken while the caller holds the tile mutex, so code holding repairRowsMutex must not
        // wait for the tile mutex.
        const std::lock_guard lock(repairRowsMutex);
        for (const std::uint16_t row : check.comparison.repairRows) {
            // A full queue drops the remaining rows; they can come back if a later digest still
            // mismatches on them.
            if (pendingRepairRows.size() >= kMaxPendingRepairRows) {
                break;
            }
            if (std::find(pendingRepairRows.begin(), pendingRepairRows.end(), row) == pendingRepairRows.end()) {
                pendingRepairRows.push_back(row);
                ++check.rowsQueued;
            }
        }
    }
    // Copied out because ReportPlaneDigest runs after the tile mutex is released and must not read
    // the live counters.
    check.digestMismatches = digestMismatches;
    check.digestsReceived = digestsReceived;
    check.digestsIndeterminate = digestsIndeterminate;
    return check;
}

void ReportPlaneDigest(std::uint64_t viewerId, const PlaneDigestWatermarkedHeader& header,
                       std::span<const std::uint8_t> rowCounts, const PlaneDigestCheck& check, bool traceGranted) {
    const auto& logger = common::Logger::GetCoreLogger();
    const PlaneDigestComparison& comparison = check.comparison;
    if (traceGranted) {
        const std::vector<std::uint8_t> mask = PlaneTraceMask(check.states, header.presentedGeneration);
        logger->info("[PLANE-DIGEST-TRACE] uncertainTiles={} verdict={} (mask trace uses the video-visible bound)",
                     comparison.uncertainTiles, static_cast<std::uint32_t>(comparison.verdict));
        LogPlaneDigestTrace("host", viewerId, header.cols, header.rows, header.digestHash, header.presentedGeneration,
                            header.presentedGeneration, 0, check.states, mask, header.watermark);
    }
    if (comparison.verdict != PlaneDigestVerdict::Mismatch) {
        return;
    }
    syncdiag::NoteViolation(syncdiag::Violation::VIEWER_HOST_STATE_MISMATCH, syncdiag::Stage::ARBITRATE,
                            syncdiag::Plane::COMPOSITOR, comparison.repairRows.size(), header.presentedGeneration,
                            syncdiag::kNoTile, 0, 0);
    if (!comparison.repairRows.empty()) {
        const std::uint16_t row = comparison.repairRows.front();
        // -1 marks a row for which the viewer sent no count; a real count lies in 0 to 255.
        const int viewerExact = row < rowCounts.size() ? rowCounts[row] : -1;
        logger->warn("HostCaptureSession: first repair row={} expectedExact={}..{} viewerExact={} presentedGen={}",
                     row, comparison.expectedExactLow[row], comparison.expectedExactHigh[row], viewerExact,
                     header.presentedGeneration);
    }
    logger->warn("HostCaptureSession: PLANE DIVERGENCE -- viewer mask is incompatible with the watermarked ownership "
                 "(presentedGen={}, watermark={}, {} row(s) selected, {} queued for repair; {} mismatches of {} "
                 "digests, {} indeterminate).",
                 header.presentedGeneration, header.watermark, comparison.repairRows.size(), check.rowsQueued,
                 check.digestMismatches, check.digestsReceived, check.digestsIndeterminate);
}

void LogDroppedVideoConfirmations(std::size_t dropped, const char* reason) {
    if (dropped == 0) {
        return;
    }
    common::Logger::GetCoreLogger()->info(
        "HostCaptureSession: dropped {} viewer video confirmation(s) ({}) - complete pixels resume until each viewer "
        "confirms the new video base.",
        dropped, reason);
}

}  // namespace vorlyn
