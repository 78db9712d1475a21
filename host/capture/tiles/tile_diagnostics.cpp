// The tile plane's one-second diagnostics: throughput, tile ages, copy replays, reference audit and scroll
// detection. Counters are zeroed after each round.

#include <algorithm>

#include "foundation/logger.h"
#include "host/capture/codec/tile_pixels.h"
#include "host/capture/profile/adaptive_quality_controller.h"
#include "host/capture/tiles/tile_frame_work.h"

namespace vorlyn {

namespace {

// Summarises, about once a second, the counters that the frame steps gather in the shared encoder
// state, then clears them for the next round. The first call only sets the starting time and frame
// number. Later calls return early until a full period has passed, then log throughput, take a
// census of tile ages and compare the reference pixels with the current capture. FinishTileFrame
// calls it after adding the current frame to the statistics, so that frame belongs to the round
// being logged.
constexpr std::int64_t kLogPeriodNs = 1'000'000'000;

// Turns a sum of microseconds into a mean in milliseconds: 6000 us over 4 frames gives 1.5. A
// count of zero gives 0.0 instead of a division by zero.
double AverageMs(std::uint64_t sumUs, std::uint64_t count) {
    return count == 0 ? 0.0 : static_cast<double>(sumUs) / static_cast<double>(count) / 1000.0;
}

}  // namespace

// This does more than log: it also corrects degradedTileCount and starts a new round. A second
// call for the same frame returns early because statsSince has already moved to work.now.
void TilePlane::LogTilePlanePeriodic(TileFrameWork& work) {
    TilePlaneEncoderState& tp = encoder_;
    // Zero marks that no round has begun. The time and the census frame number are set together so
    // that both spans start at the same frame.
    if (tp.statsSince == 0) {
        tp.statsSince = work.now;
        tp.censusFrameNumber = tp.tileFrameNumber;
        return;
    }
    if (work.now - tp.statsSince < kLogPeriodNs) {
        return;
    }
    // The true span goes to the video plane hook, since a round runs longer than a second when
    // frames come seldom.
    const std::int64_t elapsedNs = work.now - tp.statsSince;
    // Restarting from the current time, rather than adding one period, means that a late round is
    // not followed by several rounds in quick succession.
    tp.statsSince = work.now;
    const auto& log = common::Logger::GetCoreLogger();
    TilePlaneStats& s = tp.stats;
    const analysis::AdaptiveQualityController& controller = analysis::AdaptiveQualityController::Instance();
    const std::uint64_t frames = s.frames;

    log->info("[VIDEO-TX 1s] profile={} tier={}KB qDelay={:.1f}ms peak={:.1f}ms rtt={:.2f}ms base={:.2f}ms acks={} "
              "bp={}{} inflight={}KB frames={} payload={:.2f}MB | cap={:.1f}/{:.1f}ms enc={:.1f}/{:.1f}ms "
              "wait={:.1f}/{:.1f}ms send={:.1f}/{:.1f}ms | solidPal={}KB deltaFull={}KB escal={}KB lossless={}KB "
              "refine={}KB other={}KB | avgFrame={}KB overruns={}",
              work.profile->GetName(), tp.budget.frameBudgetTier / 1024, tp.budget.smoothedQueueDelayMs,
              tp.budget.peakQueueDelayMs, hooks_.telemetry().smoothedRttMs, controller.baselineRttMs.load(),
              hooks_.telemetry().ackCount,
              controller.congested.load() ? "warn" : "", controller.severe.load() ? "+severe" : "",
              hooks_.telemetry().inFlightBytes / 1024, frames, static_cast<double>(s.payloadBytes) / (1024.0 * 1024.0),
              AverageMs(s.captureUsSum, s.capturedFrames), static_cast<double>(s.captureUsMax) / 1000.0,
              AverageMs(s.encodeUsSum, frames), static_cast<double>(s.encodeUsMax) / 1000.0,
              AverageMs(s.waitUsSum, frames), static_cast<double>(s.waitUsMax) / 1000.0,
              AverageMs(s.sendUsSum, frames), static_cast<double>(s.sendUsMax) / 1000.0, s.solidPalBytes / 1024,
              s.deltaFullBytes / 1024, s.escalBytes / 1024, s.losslessBytes / 1024, s.refineBytes / 1024,
              s.otherBytes / 1024, frames == 0 ? 0 : s.payloadBytes / frames / 1024, s.overBudgetFrames);

    hooks_.logVideoPlanePeriodic(elapsedNs);

    const std::size_t tiles = tp.tileLastUpdateFrame.size();
    // Frames finished since the last round, which the census uses as its measure of one second.
    const std::uint64_t fr = tp.tileFrameNumber - tp.censusFrameNumber;
    // The age table must match the grid because its index is turned into a column and a row below.
    // With fr at 0 no age could be below a limit, and every tile would land in the oldest band.
    if (tiles >= 1 && fr > 0 && tiles == work.canvas.TileCount()) {
        // The bands are multiples of fr. With fr at 60, age 59 is fresh, 60 to 179 mid, 180 to 599
        // old, and 600 or more ancient.
        std::uint64_t fresh = 0, mid = 0, old = 0, ancient = 0, oldestAge = 0;
        std::int64_t oldest = -1;
        std::uint64_t centreStale = 0, centreTiles = 0, centreAgeSum = 0;
        const std::int32_t tilesX = work.canvas.tilesX, tilesY = work.canvas.tilesY;
        // The upper bounds are exclusive: 60 columns give a centre of 20 to 39.
        const std::int32_t cx0 = tilesX / 3, cx1 = 2 * tilesX / 3, cy0 = tilesY / 3, cy1 = 2 * tilesY / 3;
        for (std::size_t tile = 0; tile < tiles; ++tile) {
            // The subtraction is signed so that a tile stamped ahead of tileFrameNumber gives a
            // negative value, which becomes age 0 instead of wrapping to a huge one.
            const std::int64_t delta = static_cast<std::int64_t>(tp.tileFrameNumber) - tp.tileLastUpdateFrame[tile];
            const std::uint64_t age = delta < 0 ? 0 : static_cast<std::uint64_t>(delta);
            (age < fr ? fresh : age < 3 * fr ? mid : age < 10 * fr ? old : ancient) += 1;
            // The test on oldest admits the first tile even at age 0. After that only a greater
            // age wins, so the lowest index is kept on a tie.
            if (oldest < 0 || age > oldestAge) {
                oldest = static_cast<std::int64_t>(tile);
                oldestAge = age;
            }
            const auto tx = static_cast<std::int32_t>(tile % static_cast<std::size_t>(work.canvas.tilesX));
            const auto ty = static_cast<std::int32_t>(tile / static_cast<std::size_t>(work.canvas.tilesX));
            if (tx >= cx0 && tx < cx1 && ty >= cy0 && ty < cy1) {
                ++centreTiles;
                centreAgeSum += age;
                centreStale += age >= 3 * fr ? 1 : 0;
            }
        }
        const auto marked = static_cast<std::uint32_t>(std::count(tp.tileDegraded.begin(), tp.tileDegraded.end(), 1));
        const std::uint32_t counter = tp.degradedTileCount.load();
        // The flags outrank the counter, which is overwritten on any mismatch. The logged
        // difference is signed: counter 3 with 5 flags gives -2.
        if (marked != counter) {
            log->warn("[TILE-CENSUS] degraded counter drift: counter={} actual={} (delta={}) -- resyncing to the tile "
                      "flags",
                      counter, marked, static_cast<std::int64_t>(counter) - marked);
            tp.degradedTileCount.store(marked);
        }
        // A loan generation of 0 means that the tile is not lent to the video plane; WalkOwnership
        // reads the table the same way.
        const auto lentTiles = std::count_if(ownership_.tileLoanGeneration.begin(),
                                             ownership_.tileLoanGeneration.end(),
                                             [](std::uint64_t loan) { return loan != 0; });
        // Turns the tile index into the pixel position of its corner. Tile 125 on a grid 60 wide
        // is column 5, row 2, so (160,64).
        const std::int64_t ox = oldest < 0 ? -1 : (oldest % work.canvas.tilesX) * 32;
        const std::int64_t oy = oldest < 0 ? -1 : (oldest / work.canvas.tilesX) * 32;
        log->info("[TILE-CENSUS 1s] grid={}x{}={} fr/s={} | fresh<1s={} 1-3s={} 3-10s={} >10s={} | degraded={} "
                  "(counter={}) videoPlane={} | oldest={}f at ({},{}) | centre ninth {} of {} stale>3s ({}%), "
                  "avgAge={}f | slotUnreadable={} debtFrames={} debtTiles={} planeHandoffs={} planeDesync={} "
                  "planeRepairs={} videoAsserts={} | REFINE backlog={} normal={}/s (session: normal={})",
                  work.canvas.tilesX, work.canvas.tilesY, tiles, fr, fresh, mid, old, ancient, marked, counter,
                  lentTiles, oldestAge, ox, oy,
                  centreStale, centreTiles, centreTiles == 0 ? 0 : centreStale * 100 / centreTiles,
                  centreTiles == 0 ? 0 : centreAgeSum / centreTiles, s.refusedTiles, s.debtFrames,
                  tp.refinePendingCount, s.handoffs, s.planeDesyncs, s.planeRepairs, 0,
                  tp.degradedTileCount.load(), tp.budget.refinedThisSecond, tp.budget.refinedTotal);
    }
    // This stays outside the census condition so that a skipped census does not stretch the span,
    // and with it the age bands, of the next one.
    tp.censusFrameNumber = tp.tileFrameNumber;

    log->info("[COPYRECT 1s] {} displacement(s) replayed on the viewer instead of re-encoded; {} skipped (source "
              "still on the video plane, so the viewer's overlay copy would be stale).",
              s.copiesReplayed, s.copiesSkipped);

    // The reference buffer must have the size of the current frame, because the same offset is
    // used in both buffers.
    if (work.pixels != nullptr && tp.prevBits_.size() == work.canvas.frameBytes && tiles > 0) {
        std::uint64_t exactOwned = 0, videoOwned = 0, suspect = 0;
        const int stride = static_cast<int>(work.canvas.width * 4);
        for (std::size_t tile = 0; tile < tiles; ++tile) {
            const TileArea area = AreaOfTile(tile, work.canvas.tilesX, work.canvas.width, work.canvas.height);
            const std::size_t offset = area.Offset(work.canvas.width);
            // Tiles equal to the reference are passed over. The rest are split by whether they are
            // lent, while the suspect count overlaps both groups and is not a third share.
            if (!SimdTileDiffersRgb(reinterpret_cast<const std::uint32_t*>(work.pixels + offset),
                                    reinterpret_cast<const std::uint32_t*>(tp.prevBits_.data() + offset), stride,
                                    static_cast<int>(area.w), static_cast<int>(area.h))) {
                continue;
            }
            (ownership_.tileLoanGeneration[tile] != 0 ? videoOwned : exactOwned) += 1;
            suspect += SuspectAt(static_cast<int>(area.tx), static_cast<int>(area.ty), work.canvas.tilesX) ? 1 : 0;
        }
        const std::uint64_t presented = hooks_.viewerPresentedSerial();
        log->info("[GHOST-AUDIT 1s] refDiffersFromCapture exactOwned={} videoOwned={} ofWhichSuspect={} "
                  "maxHandoffGen={} currentCaptureSeq={} lastEncodedGen={} viewerPresentedGen={} unsatisfiedHandoff={}",
                  exactOwned, videoOwned, suspect, ownership_.highestLoanedGeneration.load(),
                  hooks_.captureSerial(), hooks_.encodedSerial(), presented, hooks_.unsatisfiedHandoff() ? 1 : 0);
    }
    log->info("[FLAT-DEFER 1s] flat tiles held by the erase-flash guard={}", tp.flatHeldCount);
    const ScrollDetectStats& scroll = tp.scrollStats;
    log->info("[SHARP-TEXT 1s] mode={} updates exact={} video={} | scroll detector: runs={} moves={} noVotes={} "
              "failedVerify={} bestVotes={} changedRows={} bestDy={} bestExactPct={}",
              g_sharpTextMode ? "on" : "off", s.exactAdmittedFrames, s.videoHandedFrames, scroll.runs, scroll.moves,
              scroll.noVotes, scroll.failedVerify, scroll.bestVotes, scroll.changedRows, scroll.bestDy,
              scroll.bestExactPct);
    tp.scrollStats = {};
    tp.flatHeldCount = 0;
    tp.budget.refinedThisSecond = 0;
    // s refers to tp.stats, so this clears the shared counters and must follow the last log line
    // that reads them. refinedTotal is left alone because it counts for the whole session.
    s = {};
}

}  // namespace vorlyn
