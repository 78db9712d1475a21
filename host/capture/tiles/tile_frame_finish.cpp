// The finishing steps of a tile frame: filtering and checking the record stream, the ownership record of what it
// tells the viewers, the watermark, compression and the header.

#include <lz4.h>

#include <algorithm>

#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/capture/codec/plane_trace.h"
#include "host/capture/codec/tile_pixels.h"
#include "host/capture/source/display_plan.h"
#include "host/capture/tiles/tile_frame_work.h"
#include "host/capture/tiles/frames_published.h"

namespace vorlyn {

namespace {

// Turns the collected records of a frame into the payload and header for the viewers. A delta
// stream is first filtered, then walked to check its framing and count its bytes, and walked again
// to note which tiles the viewers now hold as exact pixels and which as video. Only then is the
// ownership watermark added and the stream compressed. The ownership tables must follow the
// filtered stream, since that is what goes out. A delta that fails the filter or the framing check
// asks for a keyframe and ends before it gets a frame number.
constexpr std::int64_t kOwedWarningGapNs = 1'000'000'000;

// The body is a view into the record stream, so it is valid only while that stream is neither
// changed nor resized. Visitors must not append to it.
struct RecordView {
    RecordHeader header;
    std::span<const std::uint8_t> body;
};

// Calls visit(RecordView) for every record; false when a record runs past the end or bytes trail the last one.
template <typename Visit>
bool WalkRecords(std::span<const std::uint8_t> stream, Visit&& visit) {
    std::size_t offset = 0;
    while (offset + kRecordHeaderBytes <= stream.size()) {
        const RecordHeader header = ParseRecordHeader(stream.subspan(offset).first<kRecordHeaderBytes>());
        offset += kRecordHeaderBytes;
        // Comparing with the bytes left avoids an overflow from adding the length to the offset.
        // With 100 bytes and the offset at 40 after the header, a length of 60 passes and 61
        // fails.
        if (header.length > stream.size() - offset) {
            // A cut-off record is still reported, with an empty body, the number of bytes left and
            // a false flag, so visitors must check the flag before they use the body.
            visit(RecordView{header, {}}, stream.size() - offset, false);
            return false;
        }
        visit(RecordView{header, stream.subspan(offset, header.length)}, 0, true);
        offset += header.length;
    }
    // An empty stream passes. A leftover shorter than a header fails here without a call to visit.
    return offset == stream.size();
}

// exactOnly affects just the two YUV kinds; a handoff record counts as video either way.
bool IsVideoRecord(std::uint8_t mode, bool exactOnly) {
    if (mode == static_cast<std::uint8_t>(TileMode::VideoHandoff)) {
        return true;
    }
    // The viewer draws these kinds as exact pixels when the frame says no video plane exists.
    return !exactOnly && (mode == static_cast<std::uint8_t>(TileMode::HalfYuv) ||
                          mode == static_cast<std::uint8_t>(TileMode::YuvDelta));
}

}  // namespace

// Replays the stream into the ownership tables in record order, then checks every tile for tables
// that contradict each other. FinishTileFrame calls it only after the framing check, so no table
// is changed for a stream about to be rejected.
bool TilePlane::WalkOwnership(TileFrameWork& work) {
    PlaneOwnership& own = ownership_;
    TilePlaneEncoderState& tp = encoder_;
    const PlaneGeometry grid = work.canvas.Geometry();
    const std::size_t tiles = grid.Tiles();
    // Both tables are indexed by tile number, so the walk is skipped and they stay as they are
    // unless their sizes fit the current grid.
    if (own.tileToldExact.size() != tiles || own.tileLoanGeneration.size() != tiles || tiles == 0) {
        return true;
    }
    const bool exactOnly = !hooks_.hardwareVideoEncoder();
    const auto& traced = PlaneTraceTiles();
    const auto& log = common::Logger::GetCoreLogger();
    // Starts as the frame's own generation. Each valid context record replaces it for the records
    // that follow, so the order of records carries meaning.
    std::uint64_t context = work.generation;
    WalkRecords(own.recordStream, [&](const RecordView& record, std::size_t, bool whole) {
        if (!whole) {
            return;
        }
        const std::uint8_t mode = record.header.mode;
        if (mode == static_cast<std::uint8_t>(TileMode::Cursor)) {
            return;
        }
        if (mode == static_cast<std::uint8_t>(TileMode::GenerationContext)) {
            // A body of another size is ignored and the earlier context stays in force.
            if (record.body.size() == kGenerationBodyBytes) {
                context = ParseGeneration(record.body.first<kGenerationBodyBytes>());
            }
            return;
        }
        const TileRect& r = record.header.rect;
        TileBox box;
        if (!DirtyRectToTileRange(r.x, r.y, r.x + r.w, r.y + r.h, static_cast<int>(kTilePixels), work.canvas.tilesX,
                                  work.canvas.tilesY, static_cast<int>(work.canvas.width),
                                  static_cast<int>(work.canvas.height), box)) {
            return;
        }
        const bool video = IsVideoRecord(mode, exactOnly);
        // A handoff may carry its own generation, which holds for that record alone. The other
        // video kinds take the running context.
        std::uint64_t generation = context;
        if (video && mode == static_cast<std::uint8_t>(TileMode::VideoHandoff) &&
            record.body.size() == kGenerationBodyBytes) {
            generation = ParseGeneration(record.body.first<kGenerationBodyBytes>());
        }
        if (video) {
            own.RecordHandoff(grid, box.firstCol, box.lastCol, box.firstRow, box.lastRow, generation);
        } else {
            own.RecordExact(grid, box.firstCol, box.lastCol, box.firstRow, box.lastRow, context);
        }
        // Logs records that touch a traced tile. The frame number is given as one higher because
        // FinishTileFrame raises it only after this walk.
        for (const auto& [tx, ty] : traced) {
            if (tx >= box.firstCol && tx <= box.lastCol && ty >= box.firstRow && ty <= box.lastRow) {
                log->info("[PLANE-EMIT] t=({},{}) frame={} mode=0x{:02X} wireGen={} handoff={}", tx, ty,
                          tp.tileFrameNumber + 1, mode, generation, video ? 1 : 0);
            }
        }
    });
    // The list is rebuilt on each walk, so a tile that found no room under the limit can be added
    // by a later one if it still conflicts.
    own.ownershipRefreshTiles.clear();
    for (std::size_t tile = 0; tile < tiles; ++tile) {
        const bool lent = own.tileLoanGeneration[tile] != 0;
        // A tile should be either told exact or lent, so differing flags are the consistent case.
        // Told exact and lent, or neither, is a desync.
        if ((own.tileToldExact[tile] != 0) != lent) {
            continue;
        }
        ++tp.stats.planeDesyncs;
        // A tile that is neither is marked suspect. One that is both is queued for an ownership
        // refresh while there is room; beyond that it is only counted.
        if (!lent) {
            SetSuspectAt(static_cast<int>(tile % grid.tilesX), static_cast<int>(tile / grid.tilesX),
                         work.canvas.tilesX);
        } else if (own.ownershipRefreshTiles.size() < kMaxOwnershipRefreshTiles) {
            own.ownershipRefreshTiles.push_back(static_cast<std::uint32_t>(tile));
        }
    }
    return true;
}

// The header and payload are written only after the early returns, so on those the caller's
// objects keep their old content. The returns for a rejected delta also request a keyframe, while
// the one for an empty hybrid delta does not.
bool TilePlane::FinishTileFrame(TileFrameWork& work, FrameHeader& header, std::vector<std::uint8_t>& payload) {
    TilePlaneEncoderState& tp = encoder_;
    PlaneOwnership& own = ownership_;
    std::vector<std::uint8_t>& stream = own.recordStream;
    const auto& log = common::Logger::GetCoreLogger();
    const PlaneGeometry grid = work.canvas.Geometry();

    if (!work.keyframe) {
        std::uint32_t records = work.records;
        // The filter receives the record count by reference, and its result is taken over only on
        // success.
        if (!own.FilterMacHandoffPayload(work.generation, records, grid, work.now)) {
            keyframe_.requested.store(true);
            return false;
        }
        work.records = records;
        std::uint32_t counted = 0;
        std::size_t index = 0;
        std::size_t offset = 0;
        const bool wellFormed = WalkRecords(stream, [&](const RecordView& record, std::size_t left, bool whole) {
            if (!whole) {
                log->error("[PAYLOAD] frame #{:05d}: tile {} (mode {}) claims {} bytes but only {} remain -- payload "
                           "is malformed.",
                           tp.tileFrameNumber + 1, index, record.header.mode, record.header.length, left);
                return;
            }
            ++counted;
            ++index;
            const std::size_t bytes = kRecordHeaderBytes + record.header.length;
            switch (static_cast<TileMode>(record.header.mode)) {
                case TileMode::Solid:
                case TileMode::Bitmap2:
                case TileMode::Palette4:
                case TileMode::Palette16:
                case TileMode::Palette256: tp.stats.solidPalBytes += bytes; break;
                case TileMode::YuvDelta: tp.stats.deltaFullBytes += bytes; break;
                case TileMode::HalfYuv: tp.stats.escalBytes += bytes; break;
                // Raw and Dpcm records serve both normal and refinement updates, so position tells
                // them apart. With refineStart at 4000, a record at 3990 counts as lossless and
                // one at 4000 as refinement; 0 means no refinement.
                case TileMode::Raw:
                case TileMode::Dpcm:
                    (work.refineStart != 0 && offset >= work.refineStart ? tp.stats.refineBytes
                                                                         : tp.stats.losslessBytes) += bytes;
                    break;
                // Cursor, handoff and generation context records end up here.
                default: tp.stats.otherBytes += bytes; break;
            }
            offset += bytes;
        });
        // Returning before WalkOwnership keeps the tables from recording tiles that no viewer was
        // told about.
        if (!wellFormed) {
            keyframe_.requested.store(true);
            return false;
        }
        WalkOwnership(work);
        // The walked count wins, since header.tileCount must agree with the records in the stream.
        if (counted != work.records) {
            log->error("[PAYLOAD] frame #{:05d}: walked {} tile(s) and {} trailing byte(s), but advertised {}. The "
                       "viewer will desync here.",
                       tp.tileFrameNumber + 1, counted, 0, work.records);
            work.records = counted;
        }
        // A picture keyframe carries no records: the watermark waits for the next delta frame.
        if (own.AppendOwnershipWatermark()) {
            ++work.records;
        }
    } else {
        tp.stats.keyframeBytes += stream.size();
    }

    // Raising a negative limit to 0 keeps the conversion to an unsigned size from giving a huge
    // value. The buffer below only grows and is reused across frames.
    const std::size_t capacity = static_cast<std::size_t>(std::max(work.canvas.maxEncodedFrameBytes, 0));
    if (tp.encodedPayload.size() < capacity) {
        tp.encodedPayload.resize(capacity);
    }
    // LZ4 returns 0 when the result does not fit the capacity, and the frame then goes out
    // uncompressed, just as an empty stream does.
    const int compressed =
        stream.empty() ? 0
                       : LZ4_compress_fast(reinterpret_cast<const char*>(stream.data()),
                                           reinterpret_cast<char*>(tp.encodedPayload.data()),
                                           static_cast<int>(stream.size()), static_cast<int>(capacity), 1);
    // Taken after compression, so encodeMicros includes the filter, the walks and LZ4.
    const std::int64_t t2 = hooks_.nowNs();
    // Compression is used only when it saves bytes: 1000 bytes that pack to 1000 are sent as they
    // are. Equal rawSize and compressedSize in the header therefore mean an unpacked payload.
    const bool packed = compressed > 0 && static_cast<std::size_t>(compressed) < stream.size();
    const std::size_t compressedSize = packed ? static_cast<std::size_t>(compressed) : stream.size();

    MotionRateControl& motion = tp.budget.motionRate;
    // Only the automatic profile feeds the rate control, including hybrid frames that turn out
    // empty below. Other profiles reset it so that old pressure does not carry over into a later
    // automatic period.
    if (work.networkProfile == kNetworkProfileAutomatic) {
        const std::int32_t before = motion.pressure;
        motion.Observe(compressedSize, work.nowMs, work.keyframe);
        if (motion.pressure != before) {
            log->info("[MOTION-RATE] AUTO target=8Mbps quality pressure={} (was {})", motion.pressure, before);
        }
    } else {
        motion.Reset();
    }

    // Leaving before the frame number is raised avoids a gap in the numbering. The watermark
    // counts as a record, so a frame holding nothing else still goes out.
    if (!work.keyframe && work.records == 0 && work.hybrid) {
        return false;
    }
    tp.tileFrameNumber += 1;
    header = FrameHeader{};
    header.width = work.canvas.width;
    header.height = work.canvas.height;
    header.tileCount = work.records;
    header.rawSize = static_cast<std::uint32_t>(stream.size());
    header.compressedSize = static_cast<std::uint32_t>(compressedSize);
    header.waitMicros = static_cast<std::uint32_t>((work.t1 - work.t0) / 1000);
    header.encodeMicros = static_cast<std::uint32_t>((t2 - work.t1) / 1000);
    header.frameNumber = tp.tileFrameNumber;
    header.keyframe = work.keyframe ? 1 : 0;
    header.engine = work.canvas.initialized ? 1 : 0;
    header.version = tp.headerVersion;
    header.keyframeMode = work.keyframe ? static_cast<std::uint8_t>(work.keyframeMode) : 0;
    // This must follow the same test as exactOnly in WalkOwnership, or the viewer would treat YUV
    // records differently from what the tables say.
    header.flags = hooks_.hardwareVideoEncoder() ? 0 : kFlagExactOnly;
    header.pictureGeneration = work.generation;
    if (packed) {
        payload.assign(tp.encodedPayload.begin(), tp.encodedPayload.begin() + compressed);
    } else {
        payload.assign(stream.begin(), stream.end());
    }

    // The request must have been open both at the start and now, so one raised during this frame
    // does not warn yet. Warnings are at least a second apart.
    if (work.keyframeOwedAtStart && keyframe_.requested.load() && !work.keyframe &&
        (tp.lastOwedWarningAt == 0 || work.now - tp.lastOwedWarningAt >= kOwedWarningGapNs)) {
        tp.lastOwedWarningAt = work.now;
        log->warn("HostCaptureSession: a keyframe is owed but frame #{:05d} served none (dirtyTiles={}) - the viewer "
                  "is waiting.",
                  tp.tileFrameNumber, work.records);
    }
    if (work.keyframe) {
        g_keyframesPublished.fetch_add(1, std::memory_order_relaxed);
    }
    // The release order, with this increment last, lets a reader that acquires the new frame count
    // also see the keyframe count raised above.
    g_framesPublished.fetch_add(1, std::memory_order_release);
    if (!stream.empty()) {
        log->debug("[FRAME] #{:05d}{} | dirty={} scanned={} prot={} DEFERRED={} lossy={} lossless={} vdelta={} | "
                   "budget={}KB raw={}KB wire={}KB | hw={} keyframe={} | degradedLeft={} firstDefer=({},{})",
                   tp.tileFrameNumber, work.keyframe ? " KEYFRAME" : "", work.records, work.scanned,
                   work.protectedTiles, work.deferred, work.lossy, work.lossless, work.vdelta,
                   work.budget.budget / 1024, stream.size() / 1024, compressedSize / 1024, 0, work.keyframe ? 1 : 0,
                   tp.degradedTileCount.load(), work.firstDeferX, work.firstDeferY);
    }

    TilePlaneStats& stats = tp.stats;
    ++stats.frames;
    stats.payloadBytes += compressedSize;
    // The budget is held against the stream before compression: 300 KB under a 200 KB budget is
    // over, even if it packs to 100 KB. Keyframes are exempt.
    if (!work.keyframe && stream.size() > work.budget.budget) {
        ++stats.overBudgetFrames;
    }
    const auto encodeUs = static_cast<std::uint64_t>(header.encodeMicros);
    const auto waitUs = static_cast<std::uint64_t>(header.waitMicros);
    // This is the duration of an earlier send, as the current frame has not yet been returned to
    // the caller.
    const std::uint64_t sendUs = hooks_.telemetry().lastSendUs;
    // Frames without a capture time are left out, which is why this average has its own divisor,
    // capturedFrames.
    if (work.captureTimestampUs != 0) {
        const std::uint64_t nowUs = macdisplay::PresentationTimeUs();
        // A capture time ahead of the clock gives 0 instead of an unsigned wrap.
        const std::uint64_t captureUs = nowUs > work.captureTimestampUs ? nowUs - work.captureTimestampUs : 0;
        stats.captureUsSum += captureUs;
        stats.captureUsMax = std::max(stats.captureUsMax, captureUs);
        ++stats.capturedFrames;
    }
    stats.encodeUsSum += encodeUs;
    stats.encodeUsMax = std::max(stats.encodeUsMax, encodeUs);
    stats.waitUsSum += waitUs;
    stats.waitUsMax = std::max(stats.waitUsMax, waitUs);
    stats.sendUsSum += sendUs;
    stats.sendUsMax = std::max(stats.sendUsMax, sendUs);
    LogTilePlanePeriodic(work);
    return work.keyframe || !stream.empty();
}

}  // namespace vorlyn
