#pragma once

// The send queue in front of one connection's session stream for call traffic. Its own thread
// writes the queued records through the connection's send function, so no relaying thread ever
// waits on a slow peer. Control records and audio keep their order and go ahead of video; video is
// bounded per class by bytes, and when video must be dropped a whole stream is cut and then
// refuses that stream's frames until a keyframe, telling the pusher to ask for one.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "calls/wire/media_class.h"
#include "platform/mutex.h"

namespace vorlyn::hostcall {

class Outbox {
public:
    // Writes one whole record; false when the connection is gone.
    using SendFunction = std::function<bool(const std::uint8_t* bytes, std::size_t length)>;
    // One record, shared by every outbox it was pushed into.
    using Record = std::shared_ptr<const std::vector<std::uint8_t>>;

    static constexpr std::size_t kMaxQueuedAudio = 100;
    static constexpr std::size_t kCameraBudgetBytes = 512 * 1024;
    static constexpr std::size_t kShareBudgetBytes = 3 * 1024 * 1024;

    // Starts the sender thread at once; throws std::system_error when no thread can be had.
    explicit Outbox(SendFunction send);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Queues one record of the given class from the stream of `sender`. True when the caller should
    // ask that stream's source for a keyframe.
    bool Push(MediaClass cls, std::uint16_t sender, Record bytes, bool startsKeyframe);
    // Stops the thread after the record it is sending and drops what is queued; later pushes are
    // ignored. Not from the send function.
    void Stop();
    std::size_t QueuedBytes(MediaClass cls) const;
    void SetPresentationActive(bool active);

private:
    struct Item {
        MediaClass cls = MediaClass::kControl;
        std::uint16_t sender = 0;
        Record bytes;
    };

    void Run();
    // Appends a control record or an audio packet, dropping the oldest audio packet beyond the limit.
    void QueueOrderedLocked(Item item) VORLYN_REQUIRES(mutex_);
    // Queues a video record within its class's budget; true when its stream needs a keyframe.
    bool QueueVideoLocked(Item item, bool startsKeyframe) VORLYN_REQUIRES(mutex_);
    // Cuts the stream of (cls, sender): it waits for a keyframe and loses every queued frame.
    void MarkGapLocked(MediaClass cls, std::uint16_t sender) VORLYN_REQUIRES(mutex_);
    // Cuts the stream of the oldest queued item of the class; false when there is none.
    bool EvictOldestLocked(MediaClass cls) VORLYN_REQUIRES(mutex_);
    // Cuts streams, oldest first, until `size` more bytes of the class fit; false when they never can.
    bool MakeRoomLocked(MediaClass cls, std::size_t size) VORLYN_REQUIRES(mutex_);
    void ClearLocked() VORLYN_REQUIRES(mutex_);

    const SendFunction send_;
    mutable Mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> ordered_ VORLYN_GUARDED_BY(mutex_);
    std::deque<Item> video_ VORLYN_GUARDED_BY(mutex_);
    std::array<std::size_t, 4> queuedBytes_ VORLYN_GUARDED_BY(mutex_){};
    std::size_t audioCount_ VORLYN_GUARDED_BY(mutex_) = 0;
    std::map<std::uint32_t, bool> gaps_ VORLYN_GUARDED_BY(mutex_);
    bool presentationActive_ VORLYN_GUARDED_BY(mutex_) = false;
    bool stopping_ VORLYN_GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

// Video records and audio packets dropped by every outbox of the process.
std::uint64_t OutboxDroppedFrames();
std::uint64_t OutboxDroppedAudio();

}  // namespace vorlyn::hostcall
