/*
 * Builds a small tile frame between regular ones: it lends tiles with newer video damage to the
 * video plane, or, if there are none, sends maintenance tiles at a limited rate. Either kind of
 * record gathers in recordStream, passes the filter, is mirrored into the ownership arrays and
 * gets a watermark before the header is filled in. The per-tile arrays and the time of the last
 * frame persist between calls, so each call continues from the previous one.
 */
#include "host/capture/tiles/frames_published.h"
#include "host/capture/tiles/handoff_records.h"
#include "host/capture/tiles/plane_ownership.h"

#include "foundation/logger.h"

#include <algorithm>

namespace vorlyn {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kMaintenancePeriodNs = 100 * kNsPerMs;
constexpr std::int64_t kRetainedMaintenancePeriodNs = 500 * kNsPerMs;
// Four seconds; retained video at least this old switches maintenance to the slower period.
constexpr std::int64_t kRetainedVideoStaleNs = 4'000'000'000;

// The hook is optional. A tileFrame of 0 is passed while there is no frame to name; if one goes
// out after all, a second call passes its number.
void Resolve(const PlaneSessionHooks& hooks, std::uint64_t serial, std::uint64_t tileFrame) {
    if (hooks.resolveVideoDamageThrough) {
        hooks.resolveVideoDamageThrough(serial, tileFrame);
    }
}

}  // namespace

bool PlaneOwnership::EncodePlaneMaintenanceFrame(FrameHeader& header, std::vector<std::uint8_t>& payload,
                                                 bool handoffsOnly, const PlaneMaintenanceInputs& inputs,
                                                 std::uint64_t& tileFrameNumber, const PlaneSessionHooks& hooks) {
    const PlaneGeometry& grid = inputs.geometry;
    const std::uint64_t newestSerial = inputs.newestCapturedSerial;
    if (!inputs.planeOk) {
        Resolve(hooks, newestSerial, 0);
        return false;
    }

    recordStream.clear();
    const std::size_t tiles = grid.Tiles();
    const auto nowMs = static_cast<std::uint64_t>(inputs.nowNs / kNsPerMs);
    const std::span<const std::uint64_t> damage = inputs.tileVideoDamage;
    // Lending indexes all these arrays by tile, so one wrong size turns it off; the maintenance
    // path below can still run.
    const bool damageUsable = damage.size() == tiles && tileExactGeneration.size() == tiles &&
                              tileLoanGeneration.size() == tiles && tileVideoDamageAt.size() == tiles &&
                              tileToldExact.size() == tiles;
    if (damageUsable) {
        for (std::size_t tile = 0; tile < tiles; ++tile) {
            // Stamps only damage not seen by an earlier call. With the mark at 40, damage 42 is
            // stamped now; once the mark is 42, the same damage keeps its time.
            if (damage[tile] > highestDamageHandled) {
                tileVideoDamageAt[tile] = nowMs;
            }
        }
    }
    // Raised after the loop, since raising it earlier would hide the new damage from the test
    // above.
    highestDamageHandled = std::max(highestDamageHandled, newestSerial);

    // Lend runs of tiles whose video damage is newer than their exact pixels.
    std::uint32_t recordCount = 0;
    // A tile without exact pixels has nothing to lend, and one already lent is not lent again. The
    // damage of a lendable tile exceeds a nonzero generation, so the loan generation stored below
    // is never 0.
    const auto lendable = [&](std::size_t tile) {
        return damage[tile] > tileExactGeneration[tile] && tileExactGeneration[tile] != 0 &&
               tileLoanGeneration[tile] == 0;
    };
    for (std::uint32_t ty = 0; damageUsable && ty < grid.tilesY; ++ty) {
        const std::uint64_t y = std::uint64_t{ty} * kTileSide;
        if (y >= grid.captureHeight) {
            break;
        }
        for (std::uint32_t tx = 0; tx < grid.tilesX;) {
            const std::size_t first = std::size_t{ty} * grid.tilesX + tx;
            if (!lendable(first)) {
                ++tx;
                continue;
            }
            const std::uint64_t generation = damage[first];
            std::uint32_t end = tx + 1;
            // A record carries a single generation, so only equal damage joins a run: neighbours
            // with damage 7, 7 and 9 give one run of two tiles and one of one.
            while (end < grid.tilesX && lendable(first + (end - tx)) && damage[first + (end - tx)] == generation) {
                ++end;
            }
            for (std::size_t tile = first; tile < first + (end - tx); ++tile) {
                tileLoanGeneration[tile] = generation;
                tileToldExact[tile] = 0;
                tileVideoDamageAt[tile] = nowMs;
                if (hooks.markTileDegraded) {
                    hooks.markTileDegraded(tile);
                }
                if (hooks.setTileSuspect) {
                    hooks.setTileSuspect(static_cast<std::uint32_t>(tile % grid.tilesX), ty);
                }
            }
            const std::uint64_t x = std::uint64_t{tx} * kTileSide;
            // The last column and row may reach past the capture, so the rectangle is cut at its
            // edges before the narrowing to 16 bits.
            const std::uint64_t right = std::min<std::uint64_t>(std::uint64_t{end} * kTileSide, grid.captureWidth);
            if (x < right) {
                const std::uint64_t height = std::min<std::uint64_t>(kTileSide, grid.captureHeight - y);
                const TileRect rect{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                                    static_cast<std::uint16_t>(right - x), static_cast<std::uint16_t>(height)};
                AppendVideoHandoffRecord(recordStream, rect, generation);
                ++recordCount;
                RaiseHighestLoanedGeneration(generation);
            }
            tx = end;
        }
    }

    // Loans skip the rate limit below; only maintenance tiles wait for their period.
    if (recordCount == 0) {
        Resolve(hooks, newestSerial, 0);
        if (handoffsOnly) {
            return false;
        }
        const bool staleVideo =
            inputs.retainedVideoAt != 0 && inputs.nowNs - inputs.retainedVideoAt >= kRetainedVideoStaleNs;
        const std::int64_t period = staleVideo ? kRetainedMaintenancePeriodNs : kMaintenancePeriodNs;
        // Zero means that no frame has gone out yet, so the first one is not held back.
        if (lastMaintenanceFrameAt != 0 && inputs.nowNs - lastMaintenanceFrameAt < period) {
            return false;
        }
        recordCount = AppendPlaneMaintenanceTiles(true, false, grid, inputs.nowNs, inputs.retainedVideoAt, hooks);
        if (recordCount == 0) {
            return false;
        }
    }

    if (!FilterMacHandoffPayload(0, recordCount, grid, inputs.nowNs)) {
        return false;
    }
    // Tested again because the filter may leave nothing to send.
    if (recordCount == 0) {
        Resolve(hooks, newestSerial, 0);
        return false;
    }
    // Runs after the filter, so that the arrays record the stream as it will be sent.
    if (!MirrorVideoHandoffPayload(recordStream, grid.captureWidth, grid.captureHeight, tileVideoGeneration,
                                   tileVideoSequence, ownershipRecordSeq)) {
        common::Logger::GetCoreLogger()->error("[PLANE-MAINTENANCE] Cannot snapshot malformed ownership payload.");
        return false;
    }
    // Has to come before the header, whose tile count and sizes include the watermark record.
    if (AppendOwnershipWatermark()) {
        ++recordCount;
    }
    // Set for loan frames too, so they also postpone the next maintenance tiles.
    lastMaintenanceFrameAt = inputs.nowNs;

    // Advanced only once nothing can fail any more, so abandoned attempts use up no frame number.
    tileFrameNumber += 1;
    header = FrameHeader{};
    header.magic = kFrameMagic;
    header.width = grid.captureWidth;
    header.height = grid.captureHeight;
    header.tileCount = recordCount;
    header.rawSize = static_cast<std::uint32_t>(recordStream.size());
    // The records are sent uncompressed, so both sizes are equal.
    header.compressedSize = header.rawSize;
    header.frameNumber = tileFrameNumber;
    header.engine = inputs.initialized ? 1 : 0;
    header.version = inputs.headerVersion;
    header.pictureGeneration = std::max<std::uint64_t>(inputs.captureSerial, 1);
    // A copy, as recordStream is reused by the next call.
    payload = recordStream;

    Resolve(hooks, newestSerial, header.frameNumber);
    // The release order lets a thread that reads the new count with acquire order see the writes
    // made before it.
    g_framesPublished.fetch_add(1, std::memory_order_release);
    return true;
}

}  // namespace vorlyn
