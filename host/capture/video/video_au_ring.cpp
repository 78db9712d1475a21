/*
 * Buffers encoded video units for several readers and holds a unit back until the screen damage it
 * shows may be sent as video. Units enter through EnqueueVideoAu, which numbers them and wakes the
 * readers; ReadVideoAu then turns a sequence into a position and checks the unit's capture serial
 * against the hand-off state. That state is fed by NoteCapturedVideoDamage, which stamps the
 * damaged tiles and raises the captured serial. The ring and the damage state have separate
 * mutexes, nested in ReadVideoAu in that order, while the tile mutex has to be taken before both.
 */
#include "host/capture/video/video_au_ring.h"

#include <algorithm>
#include <utility>

namespace vorlyn {

VideoAuRing::VideoAuRing(Links l) : links(l) {}

// A caller that copied the old function before the swap can still run it after this returns, so
// whatever it captures must stay valid that long.
void VideoAuRing::SetVideoAuNotify(std::function<void()> notify) {
    std::function<void()> previous;
    {
        MutexLock lock(videoAuMutex);
        previous = std::exchange(videoAuNotify, std::move(notify));
    }
    // The previous function dies here, outside the lock, in case its captures take locks when destroyed.
}

std::uint32_t VideoAuRing::BeginNewVideoEpoch() {
    const std::uint32_t epoch = links.videoEpoch.fetch_add(1, std::memory_order_acq_rel) + 1;
    links.viewers.ResetViewersForEpoch(epoch);
    std::function<void()> notify;
    {
        MutexLock lock(videoAuMutex);
        // nextVideoAuSeq is kept, so old positions read as dropped. If it is 200, the empty ring's
        // oldest is also 200: sequence 150 gives kVideoAuDropped and 200 gives
        // kVideoAuNotProduced.
        videoAus.clear();
        notify = videoAuNotify;
    }
    if (notify) {
        notify();
    }
    return epoch;
}

void VideoAuRing::EnqueueVideoAu(std::vector<std::uint8_t> data, bool keyframe, std::int64_t pts,
                                 std::uint64_t captureSerial) {
    std::function<void()> notify;
    {
        MutexLock lock(videoAuMutex);
        if (videoAus.size() >= kCapacity) {
            videoAus.pop_front();
        }
        // Sequences in the deque stay contiguous, because units are added at the back with the
        // next number and leave from the front or all at once. ReadVideoAu's indexing depends on
        // this.
        videoAus.push_back(VideoAu{std::move(data), keyframe, pts, nextVideoAuSeq, captureSerial});
        ++nextVideoAuSeq;
        notify = videoAuNotify;
    }
    if (notify) {
        notify();
    }
}

bool VideoAuRing::HasVideoAuPending(std::uint64_t seq) const {
    MutexLock lock(videoAuMutex);
    return nextVideoAuSeq > seq;
}

std::uint64_t VideoAuRing::FindVideoKeyframe(std::uint64_t fromSeq) const {
    MutexLock lock(videoAuMutex);
    // Sequences fall while walking backwards, so the first one below fromSeq ends the search.
    for (auto it = videoAus.rbegin(); it != videoAus.rend() && it->seq >= fromSeq; ++it) {
        if (it->keyframe) {
            return it->seq;
        }
    }
    return kNoVideoKeyframe;
}

std::uint64_t VideoAuRing::NextVideoAuSeq() const {
    MutexLock lock(videoAuMutex);
    return nextVideoAuSeq;
}

int VideoAuRing::ReadVideoAu(std::uint64_t seq, VideoAu& out, std::uint64_t tileSeq, bool noTileFrameSent) {
    // Must run before videoAuMutex is taken, since it may lock the tile mutex, which is the outer
    // one.
    ResolveVideoDamageWithoutHandoffs();

    MutexLock auLock(videoAuMutex);
    if (seq >= nextVideoAuSeq) {
        return kVideoAuNotProduced;
    }
    // With 300 as the next sequence and 128 units held, the oldest is 172, so sequence 180 sits at
    // index 8.
    const std::uint64_t oldest = nextVideoAuSeq - videoAus.size();
    if (seq < oldest) {
        return kVideoAuDropped;
    }
    const VideoAu& unit = videoAus[static_cast<std::size_t>(seq - oldest)];
    {
        MutexLock damageLock(videoDamageMutex);
        // A viewer without any tile picture has nothing to hand over.
        const bool released = noTileFrameSent && tileSeq == 0;
        if (!released) {
            // A unit of unknown serial is treated as carrying the newest captured damage, the
            // strictest choice.
            const std::uint64_t damage = unit.captureSerial != 0 ? unit.captureSerial : handoffOrder.capturedSerial;
            // Held while its damage is unresolved, or while the viewer lacks the tile frame
            // needed. With resolvedSerial 10, damage 12 waits; once resolved, if frame 5 is
            // needed, tileSeq 4 still waits and 5 passes.
            if (damage > handoffOrder.resolvedSerial || tileSeq < handoffOrder.TileFrameNeededFor(damage)) {
                return kVideoAuHeld;
            }
        }
    }
    // Copied under videoAuMutex because `unit` refers into the deque, where an append could
    // otherwise drop it.
    out = unit;
    return kVideoAuCopied;
}

void VideoAuRing::ResolveVideoDamageWithoutHandoffs() {
    {
        // Quick test: keeps the tile mutex out of the common read.
        MutexLock lock(videoDamageMutex);
        if (handoffOrder.capturedSerial <= handoffOrder.resolvedSerial) {
            return;
        }
    }
    MutexLock tileLock(links.tileMutex);
    MutexLock damageLock(videoDamageMutex);
    // Tested again because the damage lock was released in between to take the tile mutex first,
    // and the state may have changed.
    if (handoffOrder.capturedSerial <= handoffOrder.resolvedSerial || AnyTileWaitsForHandoffLocked()) {
        return;
    }
    handoffOrder.ResolveThrough(handoffOrder.capturedSerial, 0);
}

bool VideoAuRing::AnyTileWaitsForHandoffLocked() const {
    const std::size_t tiles = std::min({tileVideoDamage.size(), links.tileExactGeneration.size(),
                                        links.tileLoanGeneration.size()});
    for (std::size_t i = 0; i < tiles; ++i) {
        // Exact pixels older than the damage and not yet lent to video.
        const std::uint64_t exact = links.tileExactGeneration[i];
        // Exact generation 5 with damage 8 and no loan waits; damage 5, a nonzero loan or an exact
        // generation of 0 does not.
        if (exact != 0 && tileVideoDamage[i] > exact && links.tileLoanGeneration[i] == 0) {
            return true;
        }
    }
    return false;
}

VideoAuRing::DamageProgress VideoAuRing::VideoDamageProgress() const {
    MutexLock lock(videoDamageMutex);
    // Both serials are read under one lock, so they belong to the same moment.
    return DamageProgress{handoffOrder.capturedSerial, handoffOrder.resolvedSerial};
}

void VideoAuRing::ResetVideoDamage() {
    MutexLock lock(videoDamageMutex);
    handoffOrder = VideoHandoffOrder{};
    tileVideoDamage.clear();
}

void VideoAuRing::ResizeVideoDamage(std::size_t tiles) {
    MutexLock lock(videoDamageMutex);
    // Clears existing stamps even if the size is unchanged. A stamp of 0 can never exceed an exact
    // generation, so such a tile does not wait.
    tileVideoDamage.assign(tiles, 0);
}

void VideoAuRing::NoteCapturedVideoDamage(const std::vector<RECT>& rects, std::uint64_t serial, bool fullFrame,
                                          const VideoDamageGrid& grid) {
    {
        MutexLock lock(videoDamageMutex);
        const std::size_t tiles =
            grid.tilesX > 0 && grid.tilesY > 0
                ? static_cast<std::size_t>(grid.tilesX) * static_cast<std::size_t>(grid.tilesY)
                : 0;
        if (tileVideoDamage.size() != tiles) {
            tileVideoDamage.assign(tiles, 0);
        }
        // The maximum keeps a late, lower serial from moving progress backwards.
        handoffOrder.capturedSerial = std::max(handoffOrder.capturedSerial, serial);
        if (fullFrame) {
            std::fill(tileVideoDamage.begin(), tileVideoDamage.end(), serial);
        } else {
            for (const RECT& rect : rects) {
                MarkDamageLocked(rect, serial, grid);
            }
        }
    }
    links.wakeTileWorker();
}

// Clamped to the canvas in 64 bits, so out-of-range coordinates can never wrap onto the wrong tiles.
void VideoAuRing::MarkDamageLocked(const RECT& rect, std::uint64_t serial, const VideoDamageGrid& grid) {
    if (tileVideoDamage.empty()) {
        return;
    }
    const std::int64_t left = std::max<std::int64_t>(rect.left, 0);
    const std::int64_t top = std::max<std::int64_t>(rect.top, 0);
    const std::int64_t right = std::min(rect.right, grid.width);
    const std::int64_t bottom = std::min(rect.bottom, grid.height);
    if (right <= left || bottom <= top) {
        return;
    }
    // The right edge is exclusive, hence the minus one: a rectangle from 30 to 64 covers columns 0
    // and 1, not 2. The grid limit keeps the index inside the map if the canvas is wider than its
    // tiles.
    const std::int64_t lastCol = std::min<std::int64_t>((right - 1) / kTileSize, grid.tilesX - 1);
    const std::int64_t lastRow = std::min<std::int64_t>((bottom - 1) / kTileSize, grid.tilesY - 1);
    for (std::int64_t ty = top / kTileSize; ty <= lastRow; ++ty) {
        for (std::int64_t tx = left / kTileSize; tx <= lastCol; ++tx) {
            tileVideoDamage[static_cast<std::size_t>(ty * grid.tilesX + tx)] = serial;
        }
    }
}

}  // namespace vorlyn
