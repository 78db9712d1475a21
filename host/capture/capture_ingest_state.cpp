/*
 * Carries frames and their damage between the capture threads. Two mailboxes keep just the newest
 * frame, and the tile slot then holds one frame for the ingest thread; a frame that replaces an
 * untaken one takes over its changes, so skipping frames loses no damage. Changed rectangles and
 * moves gather separately until they are drained. When changes can no longer be listed exactly,
 * they widen to the whole frame or to unknown damage. Capture must be marked as running before
 * TakeTileSlot can return a frame.
 */
#include "host/capture/capture_ingest_state.h"

#include <utility>

#include "host/capture/source/display_source.h"

namespace vorlyn {

std::vector<RECT> WholeFrameDamage(std::uint32_t width, std::uint32_t height) {
    return {RECT{0, 0, static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)}};
}

// Defined here, where macdisplay::Source is a complete type, because the unique_ptr member must be
// able to delete it.
CaptureIngestState::CaptureIngestState() = default;
CaptureIngestState::~CaptureIngestState() = default;

void CaptureIngestState::OpenMailboxes() {
    captureMailbox_.Open();
    preparedMailbox_.Open();
    supersededFrames_.store(0);
}

void CaptureIngestState::CloseMailboxes() {
    captureMailbox_.Close();
    preparedMailbox_.Close();
}

void CaptureIngestState::PutLatest(LatestCaptureMailbox<AppleCaptureFrame>& mailbox, AppleCaptureFrame frame) {
    const MailboxPut put = mailbox.Put(std::move(frame), [](AppleCaptureFrame& newer, AppleCaptureFrame& older) {
        // The older frame is never seen: its changes travel on with the newer one.
        if (newer.width == older.width && newer.height == older.height && newer.generation == older.generation) {
            UnionMacCaptureDamage(newer.damage, older.damage, newer.width, newer.height);
        } else {
            newer.damage = WholeFrameDamage(newer.width, newer.height);
        }
    });
    if (put == MailboxPut::Superseded) {
        supersededFrames_.fetch_add(1);
    }
}

// Hands over a frame without copying its pixels: the caller gets the slot's previous buffer back
// in exchange. The old damage and its validity are read before the new info overwrites them.
void CaptureIngestState::PutTileSlot(std::vector<std::uint8_t>& pixels, const TileSlotInfo& info) {
    {
        MutexLock slot(tileSlotMutex_);
        tileSlotPixels_.swap(pixels);  // an untaken frame in the slot is replaced; its changes travel on
        const bool replaced = tileSlotReady_;
        std::vector<RECT> older = std::move(tileSlot_.damage);
        const bool olderKnown = tileSlot_.damageKnown && tileSlot_.width == info.width &&
                                tileSlot_.height == info.height && tileSlot_.generation == info.generation;
        tileSlotReady_ = true;
        tileSlot_ = info;
        if (replaced && info.damageKnown) {
            // With 10 older and 5 new rectangles the union covers both. If the older damage is
            // unknown, has another size or plan, or either list exceeds 4096, the result is
            // unknown and the whole frame gets compared.
            if (olderKnown && older.size() <= kMaxDirtyRects && tileSlot_.damage.size() <= kMaxDirtyRects) {
                UnionMacCaptureDamage(tileSlot_.damage, older, info.width, info.height);
            } else {
                tileSlot_.damageKnown = false;
                tileSlot_.damage.clear();
            }
        }
    }
    tileSlotCv_.notify_one();
}

// Refuses when a frame is waiting, so a re-offer cannot displace a newer capture. The pixels are
// copied because the caller keeps its own.
bool CaptureIngestState::OfferTileSlot(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                       std::uint32_t height, std::uint64_t captureSeq) {
    {
        MutexLock slot(tileSlotMutex_);
        if (tileSlotReady_) {
            return false;
        }
        tileSlotPixels_.assign(pixels.begin(), pixels.end());
        tileSlot_.width = width;
        tileSlot_.height = height;
        tileSlot_.captureSeq = captureSeq;
        tileSlot_.timestampUs = 0;
        // Known and empty means that nothing changed, which is different from unknown damage,
        // where everything must be compared.
        tileSlot_.damageKnown = true;
        tileSlot_.damage.clear();
        tileSlotReady_ = true;
    }
    tileSlotCv_.notify_one();
    return true;
}

// Returns nothing on a timeout and also once capture has stopped, even if a frame is ready. The
// predicate is checked under the mutex, so early wakeups do not end the wait.
std::optional<CaptureIngestState::TileSlotInfo> CaptureIngestState::TakeTileSlot(std::vector<std::uint8_t>& pixels,
                                                                                  std::chrono::milliseconds timeout) {
    MutexLock slot(tileSlotMutex_);
    tileSlotCv_.wait_for(slot.native(), timeout,
                         [this]() VORLYN_REQUIRES(tileSlotMutex_) { return tileSlotReady_ || !running_.load(); });
    if (!tileSlotReady_ || !running_.load()) {
        return std::nullopt;
    }
    pixels.swap(tileSlotPixels_);  // the slot keeps the caller's old buffer for reuse
    tileSlotReady_ = false;
    // Returned as a copy: the slot keeps its generation, which the next OfferTileSlot reuses for
    // the same pixels.
    return tileSlot_;
}

void CaptureIngestState::ClearTileSlot() {
    MutexLock slot(tileSlotMutex_);
    tileSlotReady_ = false;
}

void CaptureIngestState::ResetTileSlot() {
    MutexLock slot(tileSlotMutex_);
    tileSlotReady_ = false;
    tileSlotPixels_.clear();
    tileSlot_.captureSeq = 0;
}

void CaptureIngestState::WakeTileSlotWaiter() {
    // Taking the mutex before notifying makes sure the waiter does not miss the cleared running flag.
    { MutexLock slot(tileSlotMutex_); }
    tileSlotCv_.notify_all();
}

CaptureIngestState::TileSlotView CaptureIngestState::PeekTileSlot() const {
    MutexLock slot(tileSlotMutex_);
    return TileSlotView{.ready = tileSlotReady_, .pixels = tileSlotPixels_, .info = tileSlot_};
}

void CaptureIngestState::AppendDamage(const std::vector<RECT>& rects) {
    if (rects.empty()) {
        return;
    }
    MutexLock lock(dirtyMutex_);
    if (dirtyOverflow_) {
        return;  // the whole frame is damaged already
    }
    // With 4000 rectangles gathered, 96 more still fit; 97 more drop the list and set the
    // whole-frame mark, after which further rectangles are ignored.
    if (dirtyRects_.size() + rects.size() > kMaxDirtyRects) {
        dirtyOverflow_ = true;
        dirtyRects_.clear();
        return;
    }
    dirtyRects_.insert(dirtyRects_.end(), rects.begin(), rects.end());
}

// The caller's buffer is swapped in and emptied for reuse, so its old contents are lost. The mark
// starts out set, so a first drain reports the whole frame even without rectangles.
bool CaptureIngestState::DrainDamage(std::vector<RECT>& rects) {
    MutexLock lock(dirtyMutex_);
    rects.swap(dirtyRects_);
    dirtyRects_.clear();
    return std::exchange(dirtyOverflow_, false);
}

std::vector<RECT> CaptureIngestState::TakeDirtyRects() {
    MutexLock lock(dirtyMutex_);
    return std::exchange(dirtyRects_, {});
}

bool CaptureIngestState::DamageOverflowed() const {
    MutexLock lock(dirtyMutex_);
    return dirtyOverflow_;
}

void CaptureIngestState::MarkWholeFrameDirty() {
    MutexLock lock(dirtyMutex_);
    dirtyOverflow_ = true;
    dirtyRects_.clear();
    pendingMoves_.clear();
}

void CaptureIngestState::QueueMove(const PendingMove& move) {
    MutexLock lock(dirtyMutex_);
    pendingMoves_.push_back(move);
}

void CaptureIngestState::DrainMoves(std::vector<PendingMove>& out) {
    MutexLock lock(dirtyMutex_);
    out.swap(pendingMoves_);
    pendingMoves_.clear();
}

bool CaptureIngestState::HasPendingMoves() const {
    MutexLock lock(dirtyMutex_);
    return !pendingMoves_.empty();
}

void CaptureIngestState::StartDisplaySource(std::unique_ptr<macdisplay::Source> source) {
    MutexLock lock(displaySourceMutex_);
    displaySource_ = std::move(source);
    displaySource_->Start();
}

void CaptureIngestState::StopDisplaySource() {
    MutexLock lock(displaySourceMutex_);
    if (displaySource_) {
        displaySource_->Stop();
        displaySource_.reset();
    }
}

bool CaptureIngestState::HasDisplaySource() const {
    MutexLock lock(displaySourceMutex_);
    return displaySource_ != nullptr;
}

void CaptureIngestState::ReconfigureDisplaySource() {
    MutexLock lock(displaySourceMutex_);
    if (displaySource_) {
        displaySource_->Reconfigure();
    }
}

// Without a source `done` is dropped without being called, so the caller must act on the false
// result.
bool CaptureIngestState::RefreshDisplaySourceFilter(std::function<void()> done) {
    MutexLock lock(displaySourceMutex_);
    return displaySource_ && displaySource_->RefreshFilter(std::move(done));
}

void CaptureIngestState::RequestDisplaySourceFrame() {
    MutexLock lock(displaySourceMutex_);
    if (displaySource_) {
        displaySource_->RequestFrame();
    }
}

}  // namespace vorlyn
