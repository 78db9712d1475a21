// After the changed tiles: the hand-offs of refused tiles, the ownership maintenance, the refinement pass that
// sends degraded tiles exactly again, and the debt marks of tiles that could not be sent.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "foundation/byte_writer.h"
#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/capture/codec/dpcm_codec.h"
#include "host/capture/tiles/tile_frame_work.h"
#include "host/capture/tiles/refinement_pass.h"

namespace vorlyn {

namespace {

constexpr std::int64_t kRefinementNsPerMs = 1'000'000;
constexpr std::uint32_t kRefineLogsPerSecond = 4;
constexpr std::uint32_t kRefinementDiagnosticTileX = 1088;
constexpr std::uint32_t kRefinementDiagnosticTileY = 224;
constexpr std::uint32_t kRefinementOpaque = 0xFF000000u;

// At most kRefineLogsPerSecond lines a second share one budget.
bool TakeRefineLog(TilePlaneEncoderState& tp, std::int64_t nowMs) {
    if (nowMs / 1000 != tp.provenanceSecond) {
        tp.provenanceSecond = nowMs / 1000;
        tp.provenanceLogs = 0;
    }
    return tp.provenanceLogs++ < kRefineLogsPerSecond;
}

}  // namespace

// Runs after the dirty tiles were handled. The steps depend on their order: hand-offs set loans,
// the loan count feeds the refinement pass, and the pass may add debts of its own, so the debts
// are counted last.
void TilePlane::FinishDirtyTiles(TileFrameWork& work) {
    TilePlaneEncoderState& tp = encoder_;
    PlaneOwnership& own = ownership_;
    if (work.hybrid) {
        for (const std::int32_t tile : tp.videoDebtTiles) {
            const auto index = static_cast<std::size_t>(tile);
            // A loan generation of 0 means the tile is not lent. A tile already on loan gets no
            // second hand-off record, and its damage time stays as it was.
            if (own.tileLoanGeneration[index] != 0) {
                continue;
            }
            own.tileLoanGeneration[index] = work.generation;
            // Stored in milliseconds; RefineTile converts it to nanoseconds before comparing it
            // with work.now.
            own.tileVideoDamageAt[index] = static_cast<std::uint64_t>(work.nowMs);
            const TileArea area = AreaOfTile(index, work.canvas.tilesX, work.canvas.width, work.canvas.height);
            AppendVideoHandoffRecord(own.recordStream, area.Rect(), work.generation);
            ++work.records;
            ++tp.stats.handoffs;
            if (tp.MarkDegraded(index)) {
                tp.budget.lastDegradeAt = work.now;
            }
        }
    }
    const std::uint32_t maintenance = own.AppendPlaneMaintenanceTiles(
        work.hybrid, false, work.canvas.Geometry(), work.now, hooks_.retainedVideoAt(), planeHooks_);
    work.records += maintenance;
    tp.stats.planeRepairs += maintenance;

    // Counted after the hand-offs above, so a dirty tile that was lent a moment ago no longer
    // counts as work for the tile plane. Both the refinement gate and its byte plan read this
    // number.
    for (const std::uint32_t tile : tp.dirtyTiles) {
        work.dirtyNotLent += own.tileLoanGeneration[tile] == 0 ? 1 : 0;
    }
    // Has to come before the debts are added up, because RefineTile appends the tiles it could not
    // refine to debtTiles.
    RunRefinementPass(work);

    const std::size_t debts = tp.debtTiles.size() + tp.videoDebtTiles.size();
    // With no debts this frame, the marks and the count from earlier frames stay as they are.
    if (debts == 0) {
        return;
    }
    tp.stats.refusedTiles += debts;
    const std::size_t tiles = tp.tileDegraded.size();
    std::uint32_t marks = 0;
    {
        std::lock_guard lock(tp.refinePendingMutex);
        // A changed tile count makes the old indices meaningless, so all marks are dropped and
        // rebuilt at the new size.
        if (tp.tileRefinePending.size() != tiles) {
            tp.tileRefinePending.assign(tiles, 0);
        }
        for (const auto* list : {&tp.debtTiles, &tp.videoDebtTiles}) {
            for (const std::int32_t tile : *list) {
                // A negative tile number turns into a huge unsigned value in the cast, so this one
                // test rejects both ends of the range.
                if (static_cast<std::size_t>(tile) < tiles) {
                    tp.tileRefinePending[static_cast<std::size_t>(tile)] = 1;
                }
            }
        }
        // Counts marks, not list entries, and includes marks left by earlier frames. With no older
        // marks, lists of {5, 9} and {9} add 3 to refusedTiles but give 2 marks.
        marks = static_cast<std::uint32_t>(std::count(tp.tileRefinePending.begin(), tp.tileRefinePending.end(), 1));
    }
    tp.refinePendingCount = marks;
    ++tp.stats.debtFrames;
    // A negative firstDeferX means no deferred tile has been noted in this frame yet. An earlier
    // position is kept, and video debts do not supply one.
    if (work.firstDeferX < 0 && !tp.debtTiles.empty()) {
        const TileArea area = AreaOfTile(static_cast<std::size_t>(tp.debtTiles.front()), work.canvas.tilesX,
                                         work.canvas.width, work.canvas.height);
        work.firstDeferX = static_cast<std::int32_t>(area.x);
        work.firstDeferY = static_cast<std::int32_t>(area.y);
    }
}

// Sends degraded tiles again within a byte allowance. It gives up before touching the stream when
// the gate is closed, no tile state exists or the allowance is 0; refineStart is then left
// unchanged.
void TilePlane::RunRefinementPass(TileFrameWork& work) {
    TilePlaneEncoderState& tp = encoder_;
    std::vector<std::uint8_t>& stream = ownership_.recordStream;
    RefinementGateInput gate;
    gate.now = work.now;
    gate.degradedTileCount = tp.degradedTileCount.load();
    gate.dirtyNotLent = work.dirtyNotLent;
    gate.dirtyTiles = tp.dirtyTiles.size();
    gate.hybrid = work.hybrid;
    gate.inFlightBytes = hooks_.telemetry().inFlightBytes;
    gate.tileFrameNumber = tp.tileFrameNumber;
    gate.routing = work.routing;
    if (!RefinementGateOpen(tp.budget, gate) || tp.tileDegraded.empty()) {
        return;
    }
    const RefinementLimits limits =
        PlanRefinement(tp.budget, work.budget.budget, work.budget.frameCap, hooks_.telemetry().ackedBytesTotal,
                       work.nowMs, gate.inFlightBytes, stream.size(), work.dirtyNotLent, work.routing);
    if (limits.allowance == 0) {
        return;
    }
    // Remembers where the pass begins, so that the bytes it appended can be reported as the growth
    // of the stream.
    const std::size_t start = stream.size();
    work.refineStart = start;
    std::uint64_t generationContext = work.generation;
    RefinementOrderInput order;
    order.degraded = tp.tileDegraded;
    order.uiTiles = tp.tileIsUi;
    order.grid =
        RefinementGrid{static_cast<std::uint32_t>(work.canvas.tilesX), static_cast<std::uint32_t>(work.canvas.tilesY)};
    order.sharpTextMode = g_sharpTextMode;
    order.remoteCursorX = g_remoteCursorMonX.load();
    order.remoteCursorY = g_remoteCursorMonY.load();
    order.limits = limits;
    // RunRefinementOrder calls back within this frame, the frame mutex still held; the analysis cannot follow it
    // through the template.
    const auto refine = [&](std::size_t tile) VORLYN_NO_THREAD_SAFETY_ANALYSIS {
        return RefineTile(work, tile, generationContext);
    };
    // The second callback reads the stream size afresh on each call, because every tile that
    // RefineTile sends makes the stream longer.
    const std::size_t refined = RunRefinementOrder(tp.budget, order, refine, [&] { return stream.size(); });
    // The degraded count is loaded again rather than taken from the gate, since RefineTile clears
    // the mark of each tile it sends.
    FinishRefinementPass(tp.budget, refined, stream.size() - start, work.now, tp.degradedTileCount.load());
}

// Sends one tile exactly and takes it back from the video plane; true means a record was written.
// All refusals return before anything is appended, so a refused tile leaves no partial record and
// keeps its degraded mark.
bool TilePlane::RefineTile(TileFrameWork& work, std::size_t tile, std::uint64_t& generationContext) {
    TilePlaneEncoderState& tp = encoder_;
    PlaneOwnership& own = ownership_;
    std::vector<std::uint8_t>& stream = own.recordStream;
    const auto& log = common::Logger::GetCoreLogger();
    const TileArea area = AreaOfTile(tile, work.canvas.tilesX, work.canvas.width, work.canvas.height);
    const std::uint64_t g = work.generation;
    const std::uint64_t damageAtMs = own.tileVideoDamageAt[tile];
    // The damage time is scaled to the nanoseconds of work.now: 2,500 ms becomes 2,500,000,000 ns.
    const RefineTileVerdict verdict =
        CheckRefineTile(static_cast<std::int64_t>(damageAtMs) * kRefinementNsPerMs, work.now, tp.tileIsUi[tile] != 0,
                        own.tileVideoGeneration[tile], g, work.routing);
    // Counts the deferral and puts the tile into debtTiles at most once. FinishDirtyTiles later
    // turns that entry into a pending mark.
    const auto keepDebt = [&] {
        ++work.deferred;
        ++tp.stats.refineDefers;
        const auto entry = static_cast<std::int32_t>(tile);
        if (std::find(tp.debtTiles.begin(), tp.debtTiles.end(), entry) == tp.debtTiles.end()) {
            tp.debtTiles.push_back(entry);
        }
    };
    // Held tiles are not booked as deferred and get no debt entry; the degraded mark that stays
    // set is what keeps them eligible for a later pass.
    if (verdict == RefineTileVerdict::HoldForVideoDamage) {
        return false;
    }
    if (verdict == RefineTileVerdict::PixelsPredateHandoff) {
        if (TakeRefineLog(tp, work.nowMs)) {
            log->info("[REFINE-PROVENANCE] tile ({},{}) not taken back from the video plane: its pixels are "
                      "generation {} and the hand-off is {} (src={}). Debt kept.",
                      area.x, area.y, g, own.tileVideoGeneration[tile], "currPixels");
        }
        // Outside the log condition, so the debt is kept even when the log budget for this second
        // is spent.
        keepDebt();
        return false;
    }
    const std::size_t stride = std::size_t{work.canvas.width} * 4;
    // Points at the tile's first pixel inside the whole canvas. The next tile row lies one canvas
    // stride further on, not one tile width.
    const std::uint8_t* source = work.pixels + area.Offset(work.canvas.width);
    const auto* words = reinterpret_cast<const std::uint32_t*>(source);
    const std::optional<std::uint32_t> flat = FlatTileColour(words, work.canvas.width, area.w, area.h);
    // Only all-zero pixels are refused here, alpha included. Opaque black is 0xFF000000 per pixel,
    // so it passes and goes out as a solid tile below.
    if (TileAllZero(words, work.canvas.width, area.w, area.h)) {
        keepDebt();
        if (TakeRefineLog(tp, work.nowMs)) {
            log->warn("[REFINE-DEFER] tile ({},{}) {}x{} row={} not refined: reason={} colour=#{:06X} (src={}, "
                      "prevBitsValid={}, tileValid={}, readback={}). Debt KEPT -- clearing it here is what makes the "
                      "softness permanent.",
                      area.x, area.y, area.w, area.h, area.ty, "source is one flat colour", flat.value_or(0),
                      "currPixels", tp.prevBitsValid, tp.tileRefValid[tile], "whole-frame");
        }
        return false;
    }
    if (g != generationContext) {
        RecordHeader context;
        context.mode = static_cast<std::uint8_t>(TileMode::GenerationContext);
        const auto body = SerializeGeneration(g);
        context.length = static_cast<std::uint32_t>(body.size());
        AppendStreamRecord(stream, context, body);
        generationContext = g;
        ++work.records;
    }
    TileMode mode = TileMode::Raw;
    if (flat) {
        // The alpha byte is forced to full, so a source colour of 0x00336699 is sent and
        // remembered as 0xFF336699.
        const std::uint32_t shown = *flat | kRefinementOpaque;
        // The time moves only when the colour changes, so it tells since when the tile has shown
        // this colour. The generation below is refreshed on every solid send.
        if (tp.flatTileColour[tile] != shown) {
            tp.flatTileColour[tile] = shown;
            tp.flatTileSeenAtMs[tile] = static_cast<std::uint64_t>(work.nowMs);
        }
        tp.flatTileGeneration[tile] = static_cast<std::uint32_t>(g);
        tp.tileShownColour[tile] = shown;
        std::array<std::uint8_t, 4> body{};
        SpanWriter(body).U32(shown);
        mode = TileMode::Solid;
        AppendTileRecord(stream, area, mode, body);
    } else {
        const std::size_t tileBytes = std::size_t{area.w} * area.h * 4;
        const std::size_t size = codec::DpcmCodec::EncodeTile(source, static_cast<int>(area.w),
                                                              static_cast<int>(area.h), static_cast<int>(stride), 0,
                                                              tp.tileScratch.data(), tp.tileScratch.size());
        // The compressed form is used only when it is smaller than the raw pixels. For a 64 by 64
        // area the raw size is 16,384 bytes, so a result of 16,384 or of 0 falls through to the
        // raw copy.
        if (size > 0 && size < tileBytes) {
            mode = TileMode::Dpcm;
            AppendTileRecord(stream, area, mode, std::span<const std::uint8_t>(tp.tileScratch.data(), size));
        } else {
            std::vector<std::uint8_t>& raw = tp.tileScratch2;
            raw.resize(tileBytes);
            // Drops the canvas stride: the rows are packed edge to edge, which is the layout that
            // tileBytes was computed for.
            for (std::uint32_t row = 0; row < area.h; ++row) {
                std::memcpy(raw.data() + std::size_t{row} * area.w * 4, source + row * stride,
                            std::size_t{area.w} * 4);
            }
            AppendTileRecord(stream, area, mode, raw);
        }
    }
    if (area.x == kRefinementDiagnosticTileX && area.y == kRefinementDiagnosticTileY) {
        log->info("[EXACT-ADMIT] tile=({},{}) gen={} videoGenSent={} mode=0x{:02X} (refine wave)", area.x, area.y, g,
                  own.tileVideoGeneration[tile], static_cast<int>(mode));
    }
    // From here the tile's state must match the record just appended. Both stored pictures take
    // the same pixels the record was made from; leaving one out would let later comparisons run
    // against content that was not sent.
    tp.tileRefValid[tile] = 1;
    CopyTileRows(tp.prevBits_.data(), work.pixels, work.canvas.width, area);
    CopyTileRows(tp.sourceBits_.data(), work.pixels, work.canvas.width, area);
    tp.tileRefGeneration[tile] = g;
    tp.ClearDegraded(tile);
    // Ends the loan: 0 is the value FinishDirtyTiles reads as not lent, so a later video debt can
    // hand the tile off again.
    own.tileLoanGeneration[tile] = 0;
    tp.tileLastUpdateFrame[tile] = static_cast<std::uint32_t>(tp.tileFrameNumber);
    ++work.records;
    return true;
}

}  // namespace vorlyn
