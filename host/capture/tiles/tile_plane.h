#pragma once

// The tile plane: the frame hand-off from the ingest thread, the encoder that turns the newest frame into one tile
// frame, and the state it keeps across frames.
//
// The ingest thread fills one of the ready slots and publishes it; the tile worker waits for work, claims the
// newest ready slot and encodes it holding the frame mutex. A slot's state moves free -> writing -> ready ->
// taken -> free; its pixels are written by the ingest thread outside the mutex while the slot is being written,
// and read by the worker while it holds the slot taken, so only the state changes need the mutex.
//
// The frame mutex also guards the encoder state and the plane ownership (their headers name the exceptions). It
// is taken before the access-unit ring's mutexes and never while the ingest state's leaf mutexes are held. The
// hooks are called with it held and take only locks that come after it.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "host/capture/codec/tile_frame_format.h"
#include "host/capture/profile/plane_routing.h"
#include "host/capture/source/capture_damage.h"
#include "host/capture/tiles/plane_ownership.h"
#include "host/capture/tiles/tile_plane_encoder_state.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace vorlyn {

struct TileFrameWork;

// The capture canvas a tile frame is encoded for.
struct TileCanvas {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frameBytes = 0;
    std::int32_t tilesX = 0;
    std::int32_t tilesY = 0;
    std::int32_t maxEncodedFrameBytes = 0;
    bool initialized = false;  // a display has been measured

    std::size_t TileCount() const { return static_cast<std::size_t>(tilesX) * static_cast<std::size_t>(tilesY); }
    PlaneGeometry Geometry() const {
        return PlaneGeometry{static_cast<std::uint32_t>(std::max(tilesX, 0)),
                             static_cast<std::uint32_t>(std::max(tilesY, 0)), width, height};
    }
};

// The pointer as the tile stream carries it: canvas pixels from the main display's origin.
struct TileCursor {
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool visible = false;
};

// The network telemetry of the feedback-owning viewer that the budget and the refinement go by.
struct TileTelemetry {
    float smoothedRttMs = 0.0f;
    std::uint32_t inFlightBytes = 0;
    std::uint32_t lastSendUs = 0;
    std::uint32_t ackCount = 0;
    std::uint64_t ackedBytesTotal = 0;
};

// What the tile plane asks of the capture session. Every hook must be set.
struct TilePlaneHooks {
    std::function<std::int64_t()> nowNs;  // steady clock
    std::function<TileCanvas()> canvas;
    std::function<TileTelemetry()> telemetry;
    // ---- Capture ----
    std::function<bool(std::vector<RECT>& rects)> drainDamage;  // true when the damage list overflowed
    std::function<void(std::vector<PendingMove>& moves)> drainMoves;
    std::function<std::optional<TileCursor>()> cursor;  // none when the pointer cannot be read
    // ---- Video plane ----
    std::function<bool()> hardwareVideoEncoder;  // an encoder is open and ready
    std::function<bool()> videoPlaneConfirmed;   // every viewer decodes the video plane
    std::function<std::uint8_t()> hardwareVideoCodec;
    std::function<PlaneRouting()> routing;
    // A region keeps changing in capture `serial` (software routing): the video plane encodes while it lasts and
    // answers whether its pictures show this motion yet.
    std::function<bool(std::int64_t nowNs, std::uint64_t serial)> videoTakesMotion;
    std::function<bool()> viewersAllLagging;  // every viewer lags and all have confirmed: low-bandwidth keyframes
    std::function<std::uint64_t()> videoDamageResolvedSerial;
    std::function<std::int64_t()> retainedVideoAt;  // steady ns; 0 = none
    std::function<bool()> anyViewerReportsPlaneDigest;
    // Resolves video damage through `serial`; `tileFrame` 0 when no frame carried hand-offs.
    std::function<void(std::uint64_t serial, std::uint64_t tileFrame)> resolveVideoDamageThrough;
    // ---- The one-second diagnostics ----
    std::function<void(std::int64_t elapsedNs)> logVideoPlanePeriodic;
    std::function<std::uint64_t()> captureSerial;           // newest capture serial
    std::function<std::uint64_t()> encodedSerial;           // newest serial that reached the video ring
    std::function<std::uint64_t()> viewerPresentedSerial;   // digest serial of the lowest viewer id; 0 = none
    std::function<bool()> unsatisfiedHandoff;
};

// The complete-tile-frame flags the rest of the session raises and reads.
struct TileKeyframeFlags {
    std::atomic<bool>& requested;
    std::atomic<bool>& sent;
    std::atomic<std::int64_t>& sentAt;  // steady ns
};

// The access-unit outputs of EncodeLatestReadyFrame; the ready slots carry none, so each given one is emptied.
struct TileVideoOutputs {
    std::vector<std::uint8_t>* au = nullptr;
    bool* keyframe = nullptr;
    std::uint32_t* value = nullptr;
};

class TilePlane {
public:
    static constexpr std::size_t kReadyFrameCount = 4;

    enum SlotState : std::uint32_t { kSlotFree = 0, kSlotWriting = 1, kSlotReady = 2, kSlotTaken = 3 };

    // A frame waiting for the tile plane.
    struct ReadyFrame {
        std::vector<std::uint8_t> pixels;  // BGRA, width * 4 bytes a row
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint64_t timestampUs = 0;  // 0 for a re-offered frame
        std::uint64_t sequence = 0;     // the ingest sequence at publication
        std::uint64_t captureSeq = 0;
        std::atomic<std::uint32_t> state{kSlotFree};
    };

    TilePlane(TilePlaneHooks hooks, TileKeyframeFlags keyframe);
    TilePlane(const TilePlane&) = delete;
    TilePlane& operator=(const TilePlane&) = delete;

    // Held by the tile worker for a whole frame and by whoever touches the encoder state or the ownership.
    Mutex& FrameMutex() VORLYN_RETURN_CAPABILITY(mutex_) { return mutex_; }

    // ---- Ingest thread ----
    // A free slot, else the oldest ready one, now being written; null while every slot is busy.
    ReadyFrame* BeginWrite() VORLYN_EXCLUDES(mutex_);
    // Makes a slot from BeginWrite ready under the next ingest sequence and wakes the worker.
    void Publish(ReadyFrame& slot) VORLYN_EXCLUDES(mutex_);
    // Frames published since the capture started.
    std::uint64_t IngestSequence() const { return ingestSequence_.load(); }

    // ---- Tile worker ----
    // Waits up to `timeout` until `workAvailable` says there is work; it is asked with the frame mutex held,
    // after every wake-up, and told whether a slot is ready.
    bool WaitForWork(std::chrono::milliseconds timeout, const std::function<bool(bool slotReady)>& workAvailable)
        VORLYN_EXCLUDES(mutex_);
    // The newest ready slot, now taken; the older ready ones are freed. Null when none is ready.
    ReadyFrame* ClaimNewestLocked() VORLYN_REQUIRES(mutex_);
    // Gives a claimed slot back.
    static void Release(ReadyFrame& slot) { slot.state.store(kSlotFree); }
    // Wakes the worker to look for work other than the slots.
    void WakeWorker() { workCv_.notify_one(); }
    // Turns the newest ready frame into one tile frame; true when header and payload hold a frame to send.
    bool EncodeLatestReadyFrame(FrameHeader& header, std::vector<std::uint8_t>& payload, TileVideoOutputs video)
        VORLYN_EXCLUDES(mutex_);
    // Hand-offs, repairs and refreshes when due; false when there is nothing to send.
    bool EncodeMaintenanceFrameLocked(FrameHeader& header, std::vector<std::uint8_t>& payload, bool handoffsOnly,
                                      const PlaneMaintenanceInputs& inputs) VORLYN_REQUIRES(mutex_);

    // ---- Suspect tiles: re-examined and re-sent by the next frame (tile worker only) ----
    // Marks the tiles under the damage the capture published since the last call; all of them when the map is
    // new or the damage overflowed.
    void DrainDirtyRects();
    // Outside the grid counts as suspect; outside the grid is never marked.
    bool TileIsSuspect(int tx, int ty) const;
    void SetTileSuspect(int tx, int ty);
    void ClearTileSuspect(int tx, int ty);

    // ---- Capture start and stop, canvas changes ----
    // Every slot free and sized for the canvas.
    void ResizeSlots(std::size_t frameBytes, std::uint32_t width, std::uint32_t height);
    void RestartIngestSequence() { ingestSequence_.store(0); }
    // Wakes every waiter so it sees that capture stopped.
    void WakeAllWaiters() VORLYN_EXCLUDES(mutex_);
    // Every slot free, the ingest sequence from 0.
    void FreeAllSlots() VORLYN_EXCLUDES(mutex_);
    // One slot, for inspection.
    const ReadyFrame& Slot(std::size_t index) const { return slots_.at(index); }

    // ---- What the worker keeps across frames (frame mutex; see each header for the exceptions) ----
    TilePlaneEncoderState& Encoder() { return encoder_; }
    const TilePlaneEncoderState& Encoder() const { return encoder_; }
    PlaneOwnership& Ownership() { return ownership_; }
    const PlaneOwnership& Ownership() const { return ownership_; }

private:
    bool AnySlotReady() const;
    PlaneSessionHooks MakePlaneSessionHooks();
    void DrainDirtyRects(const TileCanvas& canvas);
    bool SuspectAt(int tx, int ty, std::int32_t tilesX) const;
    void SetSuspectAt(int tx, int ty, std::int32_t tilesX);
    void ClearSuspectAt(int tx, int ty, std::int32_t tilesX);

    // ---- Encoder steps of one frame ----
    void UpdatePlaneMode(TileFrameWork& work) VORLYN_REQUIRES(mutex_);
    bool EmitVideoPlaneKeyframe(TileFrameWork& work, FrameHeader& header, std::vector<std::uint8_t>& payload)
        VORLYN_REQUIRES(mutex_);
    void ReplayMoves(TileFrameWork& work) VORLYN_REQUIRES(mutex_);
    void CarryDegradedTiles(const CopyRectBody& copy, const TileCanvas& canvas) VORLYN_REQUIRES(mutex_);
    bool BuildPictureKeyframe(TileFrameWork& work) VORLYN_REQUIRES(mutex_);  // false: refused, the frame is dropped
    void ScanDirtyTiles(TileFrameWork& work) VORLYN_REQUIRES(mutex_);
    void AppendCursorRecord(TileFrameWork& work) VORLYN_REQUIRES(mutex_);
    void PlanTileFrame(TileFrameWork& work) VORLYN_REQUIRES(mutex_);
    void HandMotionToVideo(TileFrameWork& work) VORLYN_REQUIRES(mutex_);
    void EncodeDirtyTile(TileFrameWork& work, std::uint32_t tile) VORLYN_REQUIRES(mutex_);
    void FinishDirtyTiles(TileFrameWork& work) VORLYN_REQUIRES(mutex_);
    void RunRefinementPass(TileFrameWork& work) VORLYN_REQUIRES(mutex_);
    bool RefineTile(TileFrameWork& work, std::size_t tile, std::uint64_t& generationContext) VORLYN_REQUIRES(mutex_);
    bool FinishTileFrame(TileFrameWork& work, FrameHeader& header, std::vector<std::uint8_t>& payload)
        VORLYN_REQUIRES(mutex_);
    bool WalkOwnership(TileFrameWork& work) VORLYN_REQUIRES(mutex_);
    void LogTilePlanePeriodic(TileFrameWork& work) VORLYN_REQUIRES(mutex_);

    TilePlaneHooks hooks_;
    TileKeyframeFlags keyframe_;

    Mutex mutex_;
    std::condition_variable workCv_;
    std::array<ReadyFrame, kReadyFrameCount> slots_;
    std::atomic<std::uint64_t> ingestSequence_{0};
    TilePlaneEncoderState encoder_;
    PlaneOwnership ownership_;
    PlaneSessionHooks planeHooks_ = MakePlaneSessionHooks();  // built once: the encoder runs every frame
    std::vector<std::uint8_t> suspectTiles_;                 // tile worker only; 1 = re-examine and re-send
};

}  // namespace vorlyn
