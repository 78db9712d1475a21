#pragma once

// The host's record of which plane owns every tile, the watermarks that let viewers report against a known state,
// the check of their plane digests, row repairs, the periodic re-announcement of lent tiles, and the maintenance
// frame that carries hand-offs and repairs when the tile plane has nothing else to send.
//
// The tile plane holds one PlaneOwnership. Except where a member says otherwise, everything here is guarded by
// the tile mutex (the tile plane's frame mutex, which the tile worker holds while it encodes).

#include "host/capture/codec/tile_frame_format.h"
#include "host/capture/codec/tile_plane_state.h"
#include "host/capture/tiles/plane_digest.h"
#include "host/capture/tiles/plane_digest_compare.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace vorlyn {

// The capture canvas and its tile grid, as the session currently has them.
struct PlaneGeometry {
    std::uint32_t tilesX = 0;
    std::uint32_t tilesY = 0;
    std::uint32_t captureWidth = 0;
    std::uint32_t captureHeight = 0;

    std::size_t Tiles() const { return std::size_t{tilesX} * tilesY; }
};

struct PlaneOwnershipSnapshot {
    std::uint64_t recordSequence = 0;  // the watermark
    std::vector<std::uint64_t> tileExactGeneration;
    std::vector<std::uint64_t> tileVideoGeneration;
    std::vector<std::uint64_t> tileExactSequence;
    std::vector<std::uint64_t> tileVideoSequence;
};

// What the ownership code needs from the rest of the session. Every hook is optional.
struct PlaneSessionHooks {
    std::function<void(std::uint32_t tx, std::uint32_t ty)> setTileSuspect;  // tile plane re-sends exact pixels
    std::function<bool()> anyViewerReportsPlaneDigest;
    std::function<void(std::size_t tile)> markTileDegraded;  // tileDegraded := 1, counted when newly set
    // Resolves video damage through `serial`; `tileFrame` 0 when no frame carried hand-offs. Takes the video damage
    // mutex itself.
    std::function<void(std::uint64_t serial, std::uint64_t tileFrame)> resolveVideoDamageThrough;
};

// Result of checking one digest under the tile mutex; reported once the mutex is released.
struct PlaneDigestCheck {
    bool compared = false;
    PlaneDigestComparison comparison;
    std::vector<TilePlaneState> states;  // the compared ownership, for the trace
    std::uint32_t rowsQueued = 0;
    std::uint64_t digestMismatches = 0;
    std::uint64_t digestsReceived = 0;
    std::uint64_t digestsIndeterminate = 0;
};

// Inputs of one maintenance frame, read by the session before the call.
struct PlaneMaintenanceInputs {
    PlaneGeometry geometry;
    bool planeOk = false;                   // hardware video encoder present and video plane confirmed
    std::int64_t nowNs = 0;                 // steady clock
    std::int64_t retainedVideoAt = 0;       // steady ns; 0 = no retained video
    std::uint64_t newestCapturedSerial = 0; // hand-off order's newest captured video damage serial
    std::span<const std::uint64_t> tileVideoDamage;  // copied damage serials per tile; empty when not copied
    bool initialized = false;
    std::uint16_t headerVersion = kFrameHeaderVersion;
    std::uint64_t captureSerial = 0;
};

inline constexpr std::size_t kMaxOwnershipHistory = 128;
inline constexpr std::size_t kMaxPendingRepairRows = 32;
inline constexpr std::size_t kRepairRowsPerPass = 4;
inline constexpr std::size_t kMaxOwnershipRefreshTiles = 128;
inline constexpr std::uint32_t kMaxRefreshTilesPerPass = 256;

struct PlaneOwnership {
    // Ownership record, one entry per tile.
    std::vector<std::uint64_t> tileExactGeneration;
    std::vector<std::uint64_t> tileVideoGeneration;
    std::vector<std::uint64_t> tileExactSequence;
    std::vector<std::uint64_t> tileVideoSequence;
    std::uint64_t ownershipRecordSeq = 0;  // never reset, so a watermark never repeats
    std::uint64_t lastWatermarkSeq = 0;
    std::deque<PlaneOwnershipSnapshot> ownershipHistory;  // oldest first

    std::mutex repairRowsMutex;
    std::vector<std::uint16_t> pendingRepairRows;  // guarded by repairRowsMutex; oldest first, no duplicates

    // Lending state.
    std::vector<std::uint64_t> tileLoanGeneration;  // 0 = on the exact plane
    std::atomic<std::uint64_t> highestLoanedGeneration{0};
    std::vector<std::uint8_t> tileToldExact;        // 1 = the last record sent put the tile on the exact plane
    std::vector<std::uint64_t> tileVideoDamageAt;   // steady ms
    std::uint64_t highestDamageHandled = 0;

    std::vector<std::uint32_t> ownershipRefreshTiles;  // hand-offs to repeat on the next pass

    // Refresh sweep.
    std::uint64_t refreshCursor = 0;
    std::int64_t lastRefreshAt = 0;           // steady ns; 0 = never
    std::int64_t lastMaintenanceFrameAt = 0;  // steady ns; 0 = never

    std::vector<std::uint8_t> recordStream;  // records of the frame being built

    // Digest statistics.
    std::uint64_t digestsReceived = 0;
    std::uint64_t digestsCompared = 0;
    std::uint64_t digestsWithoutWatermark = 0;
    std::uint64_t digestsExpired = 0;
    std::atomic<std::uint64_t> digestsBusy{0};  // counted without the tile mutex
    std::uint64_t digestMismatches = 0;
    std::uint64_t digestsIndeterminate = 0;
    std::int64_t lastDigestSummaryAt = 0;

    std::uint64_t suppressedStaleCells = 0;
    std::int64_t lastHandoffFilterLogAt = 0;

    // Sizes and zeroes the per-tile vectors for a new grid and forgets watermarks and handled damage.
    void Resize(std::uint32_t tilesX, std::uint32_t tilesY);
    // Start of a hosting period: every tile back on the exact plane.
    void ClearLoans();
    // Zeroes the digest statistics and drops queued repairs.
    void ResetDigestState();

    // One exact record covering tiles [col0, col1] x [row0, row1] with generation context `generation`; takes the
    // next record sequence. Tiles outside the grid are ignored.
    void RecordExact(const PlaneGeometry& grid, std::uint32_t col0, std::uint32_t col1, std::uint32_t row0,
                     std::uint32_t row1, std::uint64_t generation);
    // One video-plane record (hand-off) over the same kind of range.
    void RecordHandoff(const PlaneGeometry& grid, std::uint32_t col0, std::uint32_t col1, std::uint32_t row0,
                       std::uint32_t row1, std::uint64_t generation);
    void RaiseHighestLoanedGeneration(std::uint64_t generation);

    // Appends repeated hand-offs, up to four queued repair rows and the share of the refresh sweep that is due;
    // returns the number of records appended to recordStream.
    std::uint32_t AppendPlaneMaintenanceTiles(bool enabled, bool suppress, const PlaneGeometry& grid,
                                              std::int64_t nowNs, std::int64_t retainedVideoAt,
                                              const PlaneSessionHooks& hooks);
    // Stamps a watermark (and keeps a snapshot) when the ownership record changed since the last one.
    bool AppendOwnershipWatermark();
    // Drops stale hand-offs from recordStream; on success `recordCount` is the number of records left.
    bool FilterMacHandoffPayload(std::uint64_t startGeneration, std::uint32_t& recordCount, const PlaneGeometry& grid,
                                 std::int64_t nowNs);

    // Compares a viewer's digest with the ownership of its watermark and queues repairs. The caller holds the tile
    // mutex; the returned check goes to ReportPlaneDigest after it released it.
    PlaneDigestCheck CheckPlaneDigest(const PlaneDigestWatermarkedHeader& header,
                                      std::span<const std::uint8_t> rowCounts, const PlaneGeometry& grid,
                                      std::int64_t nowNs);

    // Builds a frame of hand-offs, repairs and refreshes (with a watermark) when one is due; false when nothing is
    // to be sent. The caller holds the tile mutex; `tileFrameNumber` is the session's frame counter.
    bool EncodePlaneMaintenanceFrame(FrameHeader& header, std::vector<std::uint8_t>& payload, bool handoffsOnly,
                                     const PlaneMaintenanceInputs& inputs, std::uint64_t& tileFrameNumber,
                                     const PlaneSessionHooks& hooks);

private:
    void AppendTileHandoff(const PlaneGeometry& grid, std::size_t tile, std::uint32_t& appended);
    const PlaneOwnershipSnapshot* FindSnapshot(std::uint64_t watermark) const;
};

// Logs the outcome of a digest check: the trace when granted, and for a mismatch the diagnostics report and the
// divergence warnings. Called without the tile mutex.
void ReportPlaneDigest(std::uint64_t viewerId, const PlaneDigestWatermarkedHeader& header,
                       std::span<const std::uint8_t> rowCounts, const PlaneDigestCheck& check, bool traceGranted);

// The digest path after the per-viewer bookkeeping: never waits for the tile mutex (a busy mutex counts the digest
// as busy and drops it). `readGrid` returns the session's current PlaneGeometry and is called with the tile mutex
// held. `rowCounts` may be null when the header's rowCount is 0.
template <typename TileMutex, typename ReadGrid>
void OnViewerPlaneDigest(PlaneOwnership& ownership, TileMutex& tileMutex, ReadGrid&& readGrid,
                         std::uint64_t viewerId, const PlaneDigestWatermarkedHeader& header,
                         const std::uint8_t* rowCounts, bool traceGranted, std::int64_t nowNs) {
    const std::span<const std::uint8_t> rows =
        rowCounts == nullptr ? std::span<const std::uint8_t>{} : std::span{rowCounts, header.rowCount};
    std::unique_lock lock(tileMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        ownership.digestsBusy.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const PlaneGeometry grid = readGrid();
    const PlaneDigestCheck check = ownership.CheckPlaneDigest(header, rows, grid, nowNs);
    lock.unlock();
    if (check.compared) {
        ReportPlaneDigest(viewerId, header, rows, check, traceGranted);
    }
}

inline constexpr std::int64_t kPlaneDigestTraceIntervalNs = 4'000'000'000;
inline constexpr std::int64_t kPlaneDigestFreshNs = 5'000'000'000;

// Per-viewer bookkeeping of a digest, done under the viewer video mutex on the viewer's video state (any type with
// digestSerial, digestAdvancedAt, digestIntervalMs, lastDigestAt and lastDigestTraceAt). Returns whether a
// requested trace is granted (at most once per 4 s per viewer).
template <typename ViewerVideoState>
bool NoteViewerPlaneDigest(ViewerVideoState& viewer, const PlaneDigestWatermarkedHeader& header,
                           std::int64_t nowNs) {
    if (header.presentedGeneration > viewer.digestSerial) {
        viewer.digestSerial = header.presentedGeneration;
        if (viewer.digestAdvancedAt != 0) {
            using Interval = decltype(viewer.digestIntervalMs);
            const auto intervalMs = static_cast<std::int64_t>((nowNs - viewer.digestAdvancedAt) / 1'000'000);
            const auto previousMs = static_cast<std::int64_t>(viewer.digestIntervalMs);
            viewer.digestIntervalMs =
                static_cast<Interval>(previousMs == 0 ? intervalMs : (3 * previousMs + intervalMs) / 4);
        }
        viewer.digestAdvancedAt = nowNs;
    }
    viewer.lastDigestAt = nowNs;
    if (header.traceMarker == kPlaneDigestTraceMarker &&
        (viewer.lastDigestTraceAt == 0 || nowNs - viewer.lastDigestTraceAt >= kPlaneDigestTraceIntervalNs)) {
        viewer.lastDigestTraceAt = nowNs;
        return true;
    }
    return false;
}

// True when there are viewers and every one sent a digest within the last 5 s. The caller holds the viewer video
// mutex; `viewers` maps connection ids to states with lastDigestAt.
template <typename ViewerMap>
bool EveryViewerReportsPlaneDigest(const ViewerMap& viewers, std::int64_t nowNs) {
    if (viewers.empty()) {
        return false;
    }
    for (const auto& [id, viewer] : viewers) {
        if (viewer.lastDigestAt == 0 || nowNs - viewer.lastDigestAt > kPlaneDigestFreshNs) {
            return false;
        }
    }
    return true;
}

// A new video epoch voids every viewer's decode confirmation: each resumes from complete pixels until it confirms
// the new base. The caller holds the viewer video mutex; returns how many viewers had confirmed.
template <typename ViewerMap>
std::size_t DropViewerVideoConfirmations(ViewerMap& viewers, std::int64_t nowNs) {
    std::size_t dropped = 0;
    for (auto& [id, viewer] : viewers) {
        if (viewer.decodedHigh == 0) {
            continue;
        }
        viewer.decodedHigh = 0;
        viewer.firstSent = viewer.sentHigh + 1;
        viewer.lastFeedbackAt = 0;
        viewer.progressAt = nowNs;
        ++dropped;
    }
    return dropped;
}

// Logs the dropped confirmations (nothing when there were none); called after the viewer video mutex is released.
void LogDroppedVideoConfirmations(std::size_t dropped, const char* reason);

}  // namespace vorlyn
