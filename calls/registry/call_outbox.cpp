/*
 * Queues outgoing records for one participant and sends them from a thread of its own, so a slow
 * connection does not hold up whoever pushes. Control and audio share an ordered lane that is
 * emptied before any video. Video has a byte budget per class; when it runs out, the stream with
 * the oldest frame is cut and waits in gaps_ for a keyframe. One mutex guards lanes, byte counts
 * and gaps, and is released during a send.
 */
#include "calls/registry/call_outbox.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace vorlyn::hostcall {
namespace {

// Shared by all outboxes in the process. Relaxed order is enough, since no other data depends on
// these counts.
std::atomic<std::uint64_t> droppedFrames{0};
std::atomic<std::uint64_t> droppedAudio{0};

void CountDroppedFrames(std::uint64_t count) { droppedFrames.fetch_add(count, std::memory_order_relaxed); }

std::size_t Index(MediaClass cls) { return static_cast<std::size_t>(cls); }

// Relies on kCamera having the highest value of the enumeration; a class added after it would be
// refused.
bool IsKnown(MediaClass cls) { return Index(cls) <= Index(MediaClass::kCamera); }

bool IsOrdered(MediaClass cls) { return cls == MediaClass::kControl || cls == MediaClass::kAudio; }

std::size_t BudgetOf(MediaClass cls) {
    return cls == MediaClass::kCamera ? Outbox::kCameraBudgetBytes : Outbox::kShareBudgetBytes;
}

// One video stream: the sender's member id in the low 16 bits, its class above.
std::uint32_t StreamKey(MediaClass cls, std::uint16_t sender) {
    // Class 2 from sender 5 gives 131077, so one sender's camera and screen have separate gaps.
    return (static_cast<std::uint32_t>(cls) << 16) | sender;
}

}  // namespace

// The thread starts in the body, when every member it uses has been constructed.
Outbox::Outbox(SendFunction send) : send_(std::move(send)) { thread_ = std::thread(&Outbox::Run, this); }

Outbox::~Outbox() { Stop(); }

// True asks the caller for a new keyframe of this stream. False does not promise delivery: it is
// also returned for an invalid record or a stopped outbox.
bool Outbox::Push(MediaClass cls, std::uint16_t sender, Record bytes, bool startsKeyframe) {
    if (!bytes || bytes->empty() || !IsKnown(cls)) return false;
    MutexLock lock(mutex_);
    if (stopping_) return false;
    if (IsOrdered(cls)) {
        QueueOrderedLocked(Item{cls, sender, std::move(bytes)});
        return false;
    }
    return QueueVideoLocked(Item{cls, sender, std::move(bytes)}, startsKeyframe);
}

void Outbox::QueueOrderedLocked(Item item) {
    if (item.cls == MediaClass::kAudio) {
        // At the limit the oldest audio makes way for the newest, which keeps the delay short.
        // Control records are not dropped here.
        const auto oldest = audioCount_ >= kMaxQueuedAudio ? std::ranges::find(ordered_, MediaClass::kAudio, &Item::cls)
                                                           : ordered_.end();
        if (oldest != ordered_.end()) {
            queuedBytes_[Index(MediaClass::kAudio)] -= oldest->bytes->size();
            ordered_.erase(oldest);
            --audioCount_;
            droppedAudio.fetch_add(1, std::memory_order_relaxed);
        }
        ++audioCount_;
    }
    queuedBytes_[Index(item.cls)] += item.bytes->size();
    ordered_.push_back(std::move(item));
    wake_.notify_one();
}

bool Outbox::QueueVideoLocked(Item item, bool startsKeyframe) {
    const std::uint32_t key = StreamKey(item.cls, item.sender);
    // Looked up afresh on each use, because MakeRoomLocked can open a gap between two of them.
    const auto waiting = [&]() VORLYN_REQUIRES(mutex_) {
        const auto gap = gaps_.find(key);
        return gap != gaps_.end() && gap->second;
    };
    if (waiting() && !startsKeyframe) {
        CountDroppedFrames(1);
        return true;
    }
    // While a screen is presented, a cut camera stream resumes only at a keyframe that finds the video lane
    // empty, and no further keyframe is asked for it.
    if (waiting() && item.cls == MediaClass::kCamera && presentationActive_ &&
        queuedBytes_[Index(MediaClass::kCamera)] + queuedBytes_[Index(MediaClass::kShare)] > 0) {
        CountDroppedFrames(1);
        return false;
    }
    const std::size_t size = item.bytes->size();
    // Fails for a frame larger than the entire budget, before anything has been evicted.
    if (!MakeRoomLocked(item.cls, size)) {
        MarkGapLocked(item.cls, item.sender);
        CountDroppedFrames(1);
        return true;
    }
    // Making room may have cut this very stream.
    if (waiting()) {
        if (!startsKeyframe) {
            CountDroppedFrames(1);
            return true;
        }
        gaps_.erase(key);
    }
    queuedBytes_[Index(item.cls)] += size;
    video_.push_back(std::move(item));
    wake_.notify_one();
    return false;
}

// Later frames build on earlier ones, so dropping one makes the rest of that stream's queued
// frames useless and they all go.
void Outbox::MarkGapLocked(MediaClass cls, std::uint16_t sender) {
    gaps_[StreamKey(cls, sender)] = true;
    std::size_t freed = 0;
    const std::size_t removed = std::erase_if(video_, [&](const Item& item) {
        if (item.cls != cls || item.sender != sender) return false;
        freed += item.bytes->size();
        return true;
    });
    queuedBytes_[Index(cls)] -= freed;
    CountDroppedFrames(removed);
}

bool Outbox::EvictOldestLocked(MediaClass cls) {
    const auto oldest = std::ranges::find(video_, cls, &Item::cls);
    if (oldest == video_.end()) return false;
    // The sender is passed by value, so it survives the removal of the item it was read from.
    MarkGapLocked(cls, oldest->sender);
    return true;
}

bool Outbox::MakeRoomLocked(MediaClass cls, std::size_t size) {
    const std::size_t budget = BudgetOf(cls);
    if (size > budget) return false;
    // Each round removes at least one frame, so the loop ends.
    while (queuedBytes_[Index(cls)] + size > budget) {
        if (!EvictOldestLocked(cls)) return false;
    }
    return true;
}

void Outbox::ClearLocked() {
    ordered_.clear();
    video_.clear();
    audioCount_ = 0;
    queuedBytes_.fill(0);
}

// Discards what is queued and waits for a send in progress to return. It must not be called from
// the send function, which runs on the thread being joined.
void Outbox::Stop() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        ClearLocked();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Leaves out the record being sent, which is subtracted when it is taken from its lane.
std::size_t Outbox::QueuedBytes(MediaClass cls) const {
    if (!IsKnown(cls)) return 0;
    MutexLock lock(mutex_);
    return queuedBytes_[Index(cls)];
}

void Outbox::SetPresentationActive(bool active) {
    MutexLock lock(mutex_);
    presentationActive_ = active;
}

void Outbox::Run() {
    for (;;) {
        Record record;
        {
            MutexLock lock(mutex_);
            wake_.wait(lock.native(), [this]() VORLYN_REQUIRES(mutex_) {
                return stopping_ || !ordered_.empty() || !video_.empty();
            });
            if (stopping_) return;
            // Chosen anew for each record, so audio arriving during a long video queue waits for
            // one send at most.
            std::deque<Item>& lane = ordered_.empty() ? video_ : ordered_;
            Item& item = lane.front();
            if (item.cls == MediaClass::kAudio) --audioCount_;
            queuedBytes_[Index(item.cls)] -= item.bytes->size();
            // Moved out before pop_front, which destroys the item.
            record = std::move(item.bytes);
            lane.pop_front();
        }
        if (!send_(record->data(), record->size())) {
            MutexLock lock(mutex_);
            // A failed send ends this outbox for good; later pushes are refused, and Stop still
            // has to join the thread.
            stopping_ = true;
            ClearLocked();
            return;
        }
    }
}

std::uint64_t OutboxDroppedFrames() { return droppedFrames.load(std::memory_order_relaxed); }

std::uint64_t OutboxDroppedAudio() { return droppedAudio.load(std::memory_order_relaxed); }

}  // namespace vorlyn::hostcall
