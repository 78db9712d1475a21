#pragma once

// The tile plane's frame hand-off and the state its worker keeps across frames.
//
// The ingest thread fills one of the ready slots and publishes it; the tile worker waits for work, claims the
// newest ready slot and encodes it holding the frame mutex. A slot's state moves free -> writing -> ready ->
// taken -> free; its pixels are written by the ingest thread outside the mutex while the slot is being written,
// and read by the worker while it holds the slot taken, so only the state changes need the mutex.
//
// The frame mutex also guards the encoder state and the plane ownership (their headers name the exceptions). It
// is taken before the access-unit ring's mutexes and never while the ingest state's leaf mutexes are held.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/capture/tiles/plane_ownership.h"
#include "host/capture/tiles/tile_plane_encoder_state.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace vorlyn {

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

    TilePlane() = default;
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

    Mutex mutex_;
    std::condition_variable workCv_;
    std::array<ReadyFrame, kReadyFrameCount> slots_;
    std::atomic<std::uint64_t> ingestSequence_{0};
    TilePlaneEncoderState encoder_;
    PlaneOwnership ownership_;
};

}  // namespace vorlyn
