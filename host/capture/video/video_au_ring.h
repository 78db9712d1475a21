#pragma once

// The shared ring of encoded access units and the video damage map that decides when a viewer may receive them.
//
// Every unit the encoder emits lands here once; each send loop reads by sequence at its own pace and gets a copy.
// Sequences are unique for the life of the ring (a new epoch empties it but never restarts them). A unit that
// carries damage on tiles a viewer still shows from the exact plane is held until that viewer has been sent the
// tile frame handing those tiles to video (see VideoHandoffOrder).
//
// Locks, outer before inner: the tile plane's mutex, videoAuMutex, videoDamageMutex, the viewer registry's
// mutex. The notify function runs on a copy after videoAuMutex is released and must take no session lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <vector>

#include "host/capture/source/capture_damage.h"
#include "host/capture/video/video_handoff_order.h"
#include "host/capture/video/viewer_video_delivery.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace vorlyn {

struct VideoAu {
    std::vector<std::uint8_t> data;  // one access unit exactly as the encoder emitted it
    bool keyframe = false;
    std::int64_t pts = 0;            // 100 ns units
    std::uint64_t seq = 0;
    std::uint64_t captureSerial = 0; // 0 = unknown
};

// Results of ReadVideoAu.
enum VideoAuRead : int {
    kVideoAuCopied = 0,
    kVideoAuNotProduced = 1,  // the viewer is caught up
    kVideoAuDropped = 2,      // lapped by the ring or emptied by a new epoch: resynchronise from a keyframe
    kVideoAuHeld = 3,         // waits for the tile frame that hands its damaged tiles to video
};

inline constexpr std::uint64_t kNoVideoKeyframe = std::numeric_limits<std::uint64_t>::max();

// The capture canvas and its 32-pixel tile grid.
struct VideoDamageGrid {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int32_t tilesX = 0;
    std::int32_t tilesY = 0;
};

class VideoAuRing {
public:
    static constexpr std::size_t kCapacity = 128;
    static constexpr std::int64_t kTileSize = 32;

    // Members of the capture session the ring works with. The tile vectors are read under tileMutex only.
    struct Links {
        std::atomic<std::uint32_t>& videoEpoch;
        ViewerVideoRegistry& viewers;
        Mutex& tileMutex;
        std::function<void()> wakeTileWorker;  // takes no lock
        const std::vector<std::uint64_t>& tileExactGeneration;
        const std::vector<std::uint64_t>& tileLoanGeneration;
    };

    explicit VideoAuRing(Links links);
    VideoAuRing(const VideoAuRing&) = delete;
    VideoAuRing& operator=(const VideoAuRing&) = delete;

    // Installs the function that wakes the send loops; runs after every append and every new epoch.
    void SetVideoAuNotify(std::function<void()> notify);
    // Advances the video epoch, restarts every viewer's counters and empties the ring. Returns the new epoch.
    std::uint32_t BeginNewVideoEpoch();
    // Appends a unit, dropping the oldest when the ring is full.
    void EnqueueVideoAu(std::vector<std::uint8_t> data, bool keyframe, std::int64_t pts, std::uint64_t captureSerial);

    // A unit with sequence `seq` or later exists or has existed.
    bool HasVideoAuPending(std::uint64_t seq) const;
    // Sequence of the newest keyframe in the ring at or after fromSeq; kNoVideoKeyframe when there is none.
    std::uint64_t FindVideoKeyframe(std::uint64_t fromSeq) const;
    // One of VideoAuRead; `out` is written only on kVideoAuCopied. tileSeq is the newest tile frame carrying
    // hand-offs already sent to this viewer; noTileFrameSent is true while it was sent no tile frame at all.
    int ReadVideoAu(std::uint64_t seq, VideoAu& out, std::uint64_t tileSeq, bool noTileFrameSent);
    std::uint64_t NextVideoAuSeq() const;

    // Records damage that will reach viewers as video with capture serial `serial` (every tile with fullFrame)
    // and wakes the tile worker. An empty list still advances the captured serial.
    void NoteCapturedVideoDamage(const std::vector<RECT>& rects, std::uint64_t serial, bool fullFrame,
                                 const VideoDamageGrid& grid);
    // Resolves damage that needs no hand-off because no exact tile waits for one.
    void ResolveVideoDamageWithoutHandoffs();

    struct DamageProgress {
        std::uint64_t capturedSerial = 0;
        std::uint64_t resolvedSerial = 0;
    };
    DamageProgress VideoDamageProgress() const;
    // A fresh hand-off order and an empty damage map (new capture configuration).
    void ResetVideoDamage();
    // Zero-filled damage map of `tiles` entries.
    void ResizeVideoDamage(std::size_t tiles);
    // Runs fn(VideoHandoffOrder&, std::vector<uint64_t>& tileVideoDamage) under videoDamageMutex.
    template <class Fn>
    auto WithVideoDamage(Fn&& fn) VORLYN_EXCLUDES(videoDamageMutex) {
        MutexLock lock(videoDamageMutex);
        return fn(handoffOrder, tileVideoDamage);
    }

private:
    void MarkDamageLocked(const RECT& rect, std::uint64_t serial, const VideoDamageGrid& grid)
        VORLYN_REQUIRES(videoDamageMutex);
    bool AnyTileWaitsForHandoffLocked() const VORLYN_REQUIRES(videoDamageMutex, links.tileMutex);

    Links links;

    mutable vorlyn::Mutex videoAuMutex;
    std::deque<VideoAu> videoAus VORLYN_GUARDED_BY(videoAuMutex);  // oldest first
    std::uint64_t nextVideoAuSeq VORLYN_GUARDED_BY(videoAuMutex) = 0;
    std::function<void()> videoAuNotify VORLYN_GUARDED_BY(videoAuMutex);

    mutable vorlyn::Mutex videoDamageMutex;
    VideoHandoffOrder handoffOrder VORLYN_GUARDED_BY(videoDamageMutex);
    // Capture serial of the last video damage per tile, row-major.
    std::vector<std::uint64_t> tileVideoDamage VORLYN_GUARDED_BY(videoDamageMutex);
};

}  // namespace vorlyn
