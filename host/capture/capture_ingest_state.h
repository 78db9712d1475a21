#pragma once

// What the capture threads hand each other on the way from the display source to the tile plane: the latest-only
// mailboxes between the stages, the tile hand-off slot, the damage and moves waiting for the tile worker, the
// display source and the running flag. tileSlotMutex_, dirtyMutex_ and displaySourceMutex_ are leaves: nothing
// is taken while holding them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/capture/source/capture_damage.h"
#include "host/capture/source/latest_capture_mailbox.h"
#include "platform/mutex.h"
#include "platform/nv12_buffer.h"
#include "platform/pixel_buffer.h"
#include "platform/thread_annotations.h"

namespace vorlyn {

namespace macdisplay {
class Source;
}  // namespace macdisplay

// One frame travelling from the display source to the planes.
struct AppleCaptureFrame {
    platform::PixelBufferRef pixels;  // as captured; none after preparation
    platform::Nv12BufferRef video;    // the prepared video picture; none when not converted
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t timestampUs = 0;
    std::uint64_t generation = 0;  // display-plan generation
    std::vector<RECT> damage;      // changed since the previous frame
    std::vector<std::uint8_t> bgra;  // tightly packed copy, filled by preparation
};

// The whole canvas as one damage rectangle.
std::vector<RECT> WholeFrameDamage(std::uint32_t width, std::uint32_t height);

class CaptureIngestState {
public:
    static constexpr std::size_t kMaxDirtyRects = 4096;

    // What travels with the pixels of the tile hand-off slot.
    struct TileSlotInfo {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint64_t timestampUs = 0;  // 0 for a re-offered frame
        std::uint64_t captureSeq = 0;
        std::uint64_t generation = 0;  // display-plan generation
        // What changed since the frame handed over before; unknown means the whole frame must be compared.
        bool damageKnown = false;
        std::vector<RECT> damage;
    };
    struct TileSlotView {
        bool ready = false;
        std::vector<std::uint8_t> pixels;
        TileSlotInfo info;
    };

    CaptureIngestState();
    ~CaptureIngestState();
    CaptureIngestState(const CaptureIngestState&) = delete;
    CaptureIngestState& operator=(const CaptureIngestState&) = delete;

    // Capture runs: the stages accept and hand on frames.
    bool Running() const { return running_.load(); }
    void SetRunning(bool running) { running_.store(running); }

    // ---- Mailboxes: display source -> prepare -> capture worker ----
    // Empties both and accepts frames again; the superseded count starts over.
    void OpenMailboxes();
    // Empties both, refuses further frames and wakes their waiters.
    void CloseMailboxes();
    // A frame replacing an untaken one inherits its damage (the whole frame after a size or generation change)
    // and counts as superseding it.
    void PutCaptured(AppleCaptureFrame frame) { PutLatest(captureMailbox_, std::move(frame)); }
    void PutPrepared(AppleCaptureFrame frame) { PutLatest(preparedMailbox_, std::move(frame)); }
    std::optional<AppleCaptureFrame> TakeCaptured(std::chrono::milliseconds timeout) {
        return captureMailbox_.Take(timeout);
    }
    std::optional<AppleCaptureFrame> TakePrepared(std::chrono::milliseconds timeout) {
        return preparedMailbox_.Take(timeout);
    }
    std::uint64_t SupersededFrames() const { return supersededFrames_.load(); }

    // ---- Tile hand-off slot: capture worker -> ingest thread ----
    // Swaps `pixels` into the slot, replacing an untaken frame (whose damage the new one inherits), and wakes the
    // ingest thread.
    void PutTileSlot(std::vector<std::uint8_t>& pixels, const TileSlotInfo& info);
    // Copies `pixels` into an empty slot as a re-offered frame (no timestamp, the slot's generation kept, no damage:
    // it is the frame the ingest thread took last); false,
    // leaving the slot alone, when it holds an untaken frame.
    bool OfferTileSlot(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
                       std::uint64_t captureSeq);
    // Waits up to `timeout` for a frame while capture runs; on success swaps it into `pixels` (the slot keeps the
    // old buffer for reuse) and returns what travelled with it.
    std::optional<TileSlotInfo> TakeTileSlot(std::vector<std::uint8_t>& pixels, std::chrono::milliseconds timeout);
    // Forgets an untaken frame.
    void ClearTileSlot();
    // Forgets an untaken frame, its pixels and its serial.
    void ResetTileSlot();
    // Wakes the ingest thread, so that it sees capture stopped.
    void WakeTileSlotWaiter();
    // A copy of the slot.
    TileSlotView PeekTileSlot() const;

    // ---- Damage and moves waiting for the tile worker ----
    // Adds rectangles; too many for the cap turn into whole-frame damage.
    void AppendDamage(const std::vector<RECT>& rects);
    // Hands over the rectangles gathered so far; true when the whole frame is damaged. Clears both.
    bool DrainDamage(std::vector<RECT>& rects);
    // The rectangles gathered so far, leaving the whole-frame mark as it is.
    std::vector<RECT> TakeDirtyRects();
    bool DamageOverflowed() const;
    // The whole frame is damaged; gathered rectangles and queued moves are dropped.
    void MarkWholeFrameDirty();
    void QueueMove(const PendingMove& move);
    // Hands over the queued moves in order.
    void DrainMoves(std::vector<PendingMove>& out);
    bool HasPendingMoves() const;

    // ---- Display source ----
    void StartDisplaySource(std::unique_ptr<macdisplay::Source> source);
    void StopDisplaySource();
    bool HasDisplaySource() const;
    void ReconfigureDisplaySource();
    // False when no source runs or it could not start a refresh.
    bool RefreshDisplaySourceFilter(std::function<void()> done);
    void RequestDisplaySourceFrame();

    // ---- Counters and flags ----
    void NoteStaleSample() { staleSamples_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t StaleSamples() const { return staleSamples_.load(); }
    void SetCursorChannelActive(bool active) { cursorChannelActive_.store(active); }
    bool CursorChannelActive() const { return cursorChannelActive_.load(); }

private:
    void PutLatest(LatestCaptureMailbox<AppleCaptureFrame>& mailbox, AppleCaptureFrame frame);

    std::atomic<bool> running_{false};

    LatestCaptureMailbox<AppleCaptureFrame> captureMailbox_;
    LatestCaptureMailbox<AppleCaptureFrame> preparedMailbox_;
    std::atomic<std::uint64_t> supersededFrames_{0};

    mutable vorlyn::Mutex tileSlotMutex_;
    std::condition_variable tileSlotCv_;
    std::vector<std::uint8_t> tileSlotPixels_ VORLYN_GUARDED_BY(tileSlotMutex_);
    bool tileSlotReady_ VORLYN_GUARDED_BY(tileSlotMutex_) = false;
    TileSlotInfo tileSlot_ VORLYN_GUARDED_BY(tileSlotMutex_);

    mutable vorlyn::Mutex dirtyMutex_;
    std::vector<RECT> dirtyRects_ VORLYN_GUARDED_BY(dirtyMutex_);
    bool dirtyOverflow_ VORLYN_GUARDED_BY(dirtyMutex_) = true;
    std::vector<PendingMove> pendingMoves_ VORLYN_GUARDED_BY(dirtyMutex_);

    mutable vorlyn::Mutex displaySourceMutex_;
    std::unique_ptr<macdisplay::Source> displaySource_ VORLYN_GUARDED_BY(displaySourceMutex_);

    std::atomic<bool> cursorChannelActive_{false};
    std::atomic<std::uint64_t> staleSamples_{0};
};

}  // namespace vorlyn
