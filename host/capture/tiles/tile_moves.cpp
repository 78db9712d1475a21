// Screen content that moved (capture moves, or vertical scrolls found against the reference) is replayed on the
// viewer as copy records instead of being encoded again.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/logger.h"
#include "host/capture/codec/tile_pixels.h"
#include "host/capture/tiles/motion_region.h"
#include "host/capture/tiles/tile_frame_work.h"

namespace vorlyn {

namespace {

constexpr std::uint32_t kScrollIdleLimit = 2;
constexpr std::uint32_t kScrollCooldownFrames = 30;
// Fewer frames than make a region motion, so a scroll that starts while the detector rests is found first.
constexpr std::uint32_t kSoftwareScrollCooldownFrames = kMotionChanges - 1;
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
        tp.sourceBits_.size() == work.canvas.frameBytes && suspectTiles_.size() == tiles) {
        tp.scrollMoves.clear();
        // Against what the reference stands for: lossy tiles of the reference move like exact ones.
        DetectVerticalScrolls(tp.sourceBits_.data(), work.pixels, static_cast<int>(work.canvas.width),
                              static_cast<int>(work.canvas.height), static_cast<int>(kTilePixels), suspectTiles_.data(),
                              work.canvas.tilesX, work.canvas.tilesY, tp.scrollMoves, kMaxScrollMoves, &tp.scrollStats);
        // The cooldown saves the detector's cost while nothing scrolls. Under software routing a scroll it missed
        // would be handed to the video plane as motion, so it rests for fewer frames than make a region motion.
        if (tp.scrollMoves.empty()) {
            if (++tp.scrollIdleRuns > kScrollIdleLimit) {
                tp.scrollIdleRuns = 0;
                tp.scrollCooldownFrames = work.routing == PlaneRouting::SoftwareEncoder ? kSoftwareScrollCooldownFrames
                                                                                        : kScrollCooldownFrames;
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
        if (tp.prevBits_.size() != work.canvas.frameBytes || tp.sourceBits_.size() != work.canvas.frameBytes ||
            work.canvas.frameBytes == 0) {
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
        work.movedPixels += std::size_t{copy.width} * copy.height;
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
        // The same copy on the reference, row for row as the viewer does it, and on what it stands for.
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
            for (std::vector<std::uint8_t>* picture : {&tp.prevBits_, &tp.sourceBits_}) {
                std::memmove(picture->data() + destinationY * stride + std::size_t{copy.dstX} * 4,
                             picture->data() + sourceY * stride + std::size_t{copy.srcX} * 4,
                             std::size_t{copy.width} * 4);
            }
        }
        CarryDegradedTiles(copy, work.canvas);
    }
}

// A tile that received rows from a degraded tile is degraded (refinement sends it exactly later); one that is
// wholly covered by rows from exact tiles is exact.
void TilePlane::CarryDegradedTiles(const CopyRectBody& copy, const TileCanvas& canvas) {
    TilePlaneEncoderState& tp = encoder_;
    tp.degradedBeforeMoves.assign(tp.tileDegraded.begin(), tp.tileDegraded.end());
    const std::vector<std::uint8_t>& before = tp.degradedBeforeMoves;
    const std::size_t tiles = canvas.TileCount();
    if (before.size() != tiles || tp.tileDegraded.size() != tiles || copy.width == 0 || copy.height == 0) {
        return;
    }
    const std::uint32_t tile = kTilePixels;
    const std::uint32_t dstRight = std::min<std::uint32_t>(std::uint32_t{copy.dstX} + copy.width, canvas.width);
    const std::uint32_t dstBottom = std::min<std::uint32_t>(std::uint32_t{copy.dstY} + copy.height, canvas.height);
    if (copy.dstX >= dstRight || copy.dstY >= dstBottom) {
        return;
    }
    const std::int64_t dx = std::int64_t{copy.srcX} - copy.dstX;
    const std::int64_t dy = std::int64_t{copy.srcY} - copy.dstY;
    for (std::uint32_t ty = copy.dstY / tile; ty <= (dstBottom - 1) / tile; ++ty) {
        for (std::uint32_t tx = copy.dstX / tile; tx <= (dstRight - 1) / tile; ++tx) {
            const TileArea area = AreaOfTile(std::size_t{ty} * canvas.tilesX + tx, canvas.tilesX, canvas.width,
                                             canvas.height);
            // The part of this tile the copy wrote, and where those pixels came from.
            const std::uint32_t x0 = std::max<std::uint32_t>(area.x, copy.dstX);
            const std::uint32_t x1 = std::min<std::uint32_t>(area.x + area.w, dstRight);
            const std::uint32_t y0 = std::max<std::uint32_t>(area.y, copy.dstY);
            const std::uint32_t y1 = std::min<std::uint32_t>(area.y + area.h, dstBottom);
            const std::size_t index = std::size_t{ty} * canvas.tilesX + tx;
            const bool covered = x0 == area.x && x1 == area.x + area.w && y0 == area.y && y1 == area.y + area.h;
            bool degraded = !covered && tp.tileDegraded[index] != 0;
            const auto sx0 = static_cast<std::uint32_t>(x0 + dx);
            const auto sx1 = static_cast<std::uint32_t>(x1 - 1 + dx);
            const auto sy0 = static_cast<std::uint32_t>(y0 + dy);
            const auto sy1 = static_cast<std::uint32_t>(y1 - 1 + dy);
            for (std::uint32_t sy = sy0 / tile; sy <= sy1 / tile && !degraded; ++sy) {
                for (std::uint32_t sx = sx0 / tile; sx <= sx1 / tile && !degraded; ++sx) {
                    const std::size_t from = std::size_t{sy} * canvas.tilesX + sx;
                    degraded = from < tiles && before[from] != 0;
                }
            }
            if (degraded) {
                tp.MarkDegraded(index);
            } else {
                tp.ClearDegraded(index);
            }
        }
    }
}

}  // namespace vorlyn
