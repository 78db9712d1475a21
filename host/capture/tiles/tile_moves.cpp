// Screen content that moved (capture moves, or vertical scrolls found against the reference) is replayed on the
// viewer as copy records instead of being encoded again.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/logger.h"
#include "host/capture/codec/tile_pixels.h"
#include "host/capture/tiles/tile_frame_work.h"

namespace vorlyn {

namespace {

constexpr std::uint32_t kScrollIdleLimit = 2;
constexpr std::uint32_t kScrollCooldownFrames = 30;
constexpr std::size_t kMaxScrollMoves = 64;

bool ScrollDetectionDisabled() {
    static const bool disabled = std::getenv("VORLYN_NO_SCROLL_DETECT") != nullptr;
    return disabled;
}

}  // namespace

void TilePlane::ReplayMoves(TileFrameWork& work) {
    TilePlaneEncoderState& tp = encoder_;
    std::vector<PendingMove> moves;
    hooks_.drainMoves(moves);
    if (tp.scrollCooldownFrames > 0) {
        --tp.scrollCooldownFrames;
    }
    const std::size_t tiles = work.canvas.TileCount();
    if (moves.empty() && g_sharpTextMode && work.pixels != nullptr && tp.prevBitsValid &&
        tp.scrollCooldownFrames == 0 && !ScrollDetectionDisabled() && tp.prevBits_.size() == work.canvas.frameBytes &&
        suspectTiles_.size() == tiles) {
        tp.scrollMoves.clear();
        DetectVerticalScrolls(tp.prevBits_.data(), work.pixels, static_cast<int>(work.canvas.width),
                              static_cast<int>(work.canvas.height), static_cast<int>(kTilePixels), suspectTiles_.data(),
                              work.canvas.tilesX, work.canvas.tilesY, tp.scrollMoves, kMaxScrollMoves, &tp.scrollStats);
        if (tp.scrollMoves.empty()) {
            if (++tp.scrollIdleRuns > kScrollIdleLimit) {
                tp.scrollIdleRuns = 0;
                tp.scrollCooldownFrames = kScrollCooldownFrames;
            }
        } else {
            tp.scrollIdleRuns = 0;
            for (const ScrollMove& move : tp.scrollMoves) {
                moves.push_back(PendingMove{static_cast<std::int16_t>(move.srcX), static_cast<std::int16_t>(move.srcY),
                                            static_cast<std::int16_t>(move.dstX), static_cast<std::int16_t>(move.dstY),
                                            static_cast<std::uint16_t>(move.w), static_cast<std::uint16_t>(move.h)});
            }
        }
    }

    const PlaneGeometry grid = work.canvas.Geometry();
    std::vector<std::uint64_t>& loans = ownership_.tileLoanGeneration;
    for (const PendingMove& move : moves) {
        if (move.w == 0 || move.h == 0) {
            continue;
        }
        if (work.hybrid && !g_sharpTextMode) {
            ++tp.stats.copiesSkipped;
            continue;
        }
        if (tp.prevBits_.size() != work.canvas.frameBytes || work.canvas.frameBytes == 0) {
            break;
        }
        // Coordinates the record cannot carry are not replayed; the damage under them is sent as tiles.
        if (move.srcX < 0 || move.srcY < 0 || move.dstX < 0 || move.dstY < 0) {
            continue;
        }
        TileBox source;
        bool sourceLent = false;
        if (DirtyRectToTileRange(move.srcX, move.srcY, move.srcX + move.w, move.srcY + move.h,
                                 static_cast<int>(kTilePixels), work.canvas.tilesX, work.canvas.tilesY,
                                 static_cast<int>(work.canvas.width),
                                 static_cast<int>(work.canvas.height), source) &&
            loans.size() == tiles) {
            for (std::uint32_t ty = source.firstRow; ty <= source.lastRow && !sourceLent; ++ty) {
                for (std::uint32_t tx = source.firstCol; tx <= source.lastCol; ++tx) {
                    sourceLent = sourceLent || loans[std::size_t{ty} * grid.tilesX + tx] != 0;
                }
            }
        }
        if (sourceLent) {
            ++tp.stats.copiesSkipped;  // the viewer's copy of that area comes from video and would be stale
            continue;
        }
        const CopyRectBody copy{static_cast<std::uint16_t>(move.srcX), static_cast<std::uint16_t>(move.srcY),
                                static_cast<std::uint16_t>(move.dstX), static_cast<std::uint16_t>(move.dstY), move.w,
                                move.h};
        const auto body = SerializeCopyRect(copy);
        RecordHeader header;
        header.rect = TileRect{copy.dstX, copy.dstY, copy.width, copy.height};
        header.mode = static_cast<std::uint8_t>(TileMode::CopyRect);
        header.length = static_cast<std::uint32_t>(body.size());
        AppendStreamRecord(ownership_.recordStream, header, body);
        ++work.records;
        ++tp.stats.copiesReplayed;

        TileBox destination;
        if (DirtyRectToTileRange(copy.dstX, copy.dstY, copy.dstX + copy.width, copy.dstY + copy.height,
                                 static_cast<int>(kTilePixels), work.canvas.tilesX, work.canvas.tilesY,
                                 static_cast<int>(work.canvas.width),
                                 static_cast<int>(work.canvas.height), destination) &&
            loans.size() == tiles) {
            for (std::uint32_t ty = destination.firstRow; ty <= destination.lastRow; ++ty) {
                for (std::uint32_t tx = destination.firstCol; tx <= destination.lastCol; ++tx) {
                    loans[std::size_t{ty} * grid.tilesX + tx] = 0;
                }
            }
        }
        // The same copy on the reference, row for row as the viewer does it.
        const std::uint32_t width = work.canvas.width;
        const std::uint32_t height = work.canvas.height;
        if (std::uint32_t{copy.srcX} + copy.width > width || std::uint32_t{copy.dstX} + copy.width > width) {
            continue;
        }
        const bool bottomUp = copy.dstY > copy.srcY;
        const std::size_t stride = std::size_t{width} * 4;
        for (std::uint32_t step = 0; step < copy.height; ++step) {
            const std::uint32_t i = bottomUp ? copy.height - 1u - step : step;
            const std::uint32_t sourceY = copy.srcY + i;
            const std::uint32_t destinationY = copy.dstY + i;
            if (sourceY >= height || destinationY >= height) {
                continue;
            }
            std::memmove(tp.prevBits_.data() + destinationY * stride + std::size_t{copy.dstX} * 4,
                         tp.prevBits_.data() + sourceY * stride + std::size_t{copy.srcX} * 4,
                         std::size_t{copy.width} * 4);
        }
    }
}

}  // namespace vorlyn
