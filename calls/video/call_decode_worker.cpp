/*
 * Received frames pass to one decode thread through a queue that all streams share. Push filters
 * them by roster and keyframe state and appends; Run takes the oldest, decodes it into the call
 * model and asks for a redraw. One mutex guards the queue, the stream records and the stop flag,
 * and is released for decoding and for the callbacks. Overflow in Push and a failed decode in Run
 * both reset the stream through DropStreamLocked.
 */
#include "calls/video/call_decode_worker.h"

#include <utility>

#include "calls/state/call_state.h"
#include "calls/wire/media_class.h"
#include "foundation/logger.h"

namespace vorlyn::call {

namespace {

// Streams are keyed by sender; a shared screen is kept apart from the camera of the same sender.
constexpr std::uint32_t kShareStreamBit = 0x10000;

// A sender id has 16 bits, so bit 16 is free to mark the share: sender 5 gives key 5 for its
// camera and 65541 for its screen.
std::uint32_t StreamKey(std::uint16_t sender, bool share) { return sender + (share ? kShareStreamBit : 0u); }

}  // namespace

// thread_ is the last member declared, so the mutex, queue and decoder exist before Run uses them.
CallDecodeWorker::CallDecodeWorker(StateSource getState, Redraw redraw, KeyframeRequest requestKeyframe)
    : getState_(std::move(getState)),
      redraw_(std::move(redraw)),
      requestKeyframe_(std::move(requestKeyframe)),
      thread_([this] { Run(); }) {}

CallDecodeWorker::~CallDecodeWorker() { Stop(); }

void CallDecodeWorker::Push(const CameraHeader& header, std::vector<std::uint8_t> bytes, bool share) {
    if (bytes.empty()) return;
    const std::uint32_t key = StreamKey(header.sender, share);
    const bool keyframe = hostcall::IsVp8Keyframe(bytes.data(), bytes.size());
    const CallState* state = getState_ ? getState_() : nullptr;
    const bool listed = state != nullptr && (share ? state->Presenter() == header.sender : state->Lists(header.sender));
    {
        MutexLock lock(mutex_);
        if (stopping_) return;
        const auto now = std::chrono::steady_clock::now();
        if (unlisted_.Check(!listed, std::chrono::nanoseconds(now.time_since_epoch()).count())) {
            common::Logger::GetCoreLogger()->warn(
                "[CALL] A {} frame from sender {}, whom the roster does not list, dropped (counted until they stop).",
                share ? "shared-screen" : "camera", header.sender);
        }
        if (!listed) {
            droppedFrames_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const auto [entry, fresh] = streams_.try_emplace(key);
        StreamState& stream = entry->second;
        if (fresh && !keyframe) {
            common::Logger::GetCoreLogger()->info(
                "[CALL] The {} of sender {} was joined mid-stream - its frames are skipped until its first keyframe.",
                share ? "shared screen" : "camera", header.sender);
        }
        if (stream.waitingKeyframe && !keyframe) {
            droppedFrames_.fetch_add(1, std::memory_order_relaxed);
            // Arriving frames drive the repeat, not a timer: asked at 10.0 s, a frame at 11.9 s is
            // just dropped, one at 12.0 s asks again.
            if (now - stream.askedAt < kKeyframeReask) return;
            stream.askedAt = now;
            lock.unlock();
            if (requestKeyframe_) requestKeyframe_(header.sender, share);
            return;
        }
        if (keyframe) {
            // A keyframe needs none of the frames before it, so older waiting ones go undecoded.
            // The drop sets waitingKeyframe, which is why it is cleared only afterwards.
            if (stream.queued > 0) DropStreamLocked(key);
            stream.waitingKeyframe = false;
        } else if (stream.queued >= kMaxQueuedPerStream) {
            // Decoding would fall behind: everything of the stream goes, and it starts again at a keyframe.
            DropStreamLocked(key);
            // The arriving frame was never queued, so it is counted apart: with 4 waiting, the
            // drop adds 4 and this adds 1.
            droppedFrames_.fetch_add(1, std::memory_order_relaxed);
            lock.unlock();
            if (requestKeyframe_) requestKeyframe_(header.sender, share);
            return;
        }
        ++stream.queued;
        queue_.push_back(Item{header, std::move(bytes), share});
    }
    wake_.notify_one();
}

void CallDecodeWorker::Forget(std::uint16_t id) { ForgetImpl(id, false); }

void CallDecodeWorker::ForgetShare(std::uint16_t id) { ForgetImpl(id, true); }

void CallDecodeWorker::ForgetImpl(std::uint16_t id, bool share) {
    {
        MutexLock lock(mutex_);
        const std::uint32_t key = StreamKey(id, share);
        DropStreamLocked(key);
        // Comes after the drop, which would make a new record for the key.
        streams_.erase(key);
    }
    if (share) {
        decoder_.ForgetShare(id);
    } else {
        decoder_.Forget(id);
    }
}

void CallDecodeWorker::Stop() {
    {
        MutexLock lock(mutex_);
        // Set under the mutex so that Run cannot miss it between testing its wait condition and
        // going to sleep.
        stopping_ = true;
        queue_.clear();
        streams_.clear();
        unlisted_.End();
    }
    wake_.notify_all();
    // A concurrent caller waits here until the first one's join is done.
    std::call_once(joined_, [this] {
        if (thread_.joinable()) thread_.join();
    });
}

void CallDecodeWorker::DropStreamLocked(std::uint32_t key) {
    const std::size_t dropped =
        std::erase_if(queue_, [key](const Item& item) { return StreamKey(item.header.sender, item.share) == key; });
    droppedFrames_.fetch_add(dropped, std::memory_order_relaxed);
    StreamState& stream = streams_[key];
    stream.queued = 0;
    stream.waitingKeyframe = true;
    stream.askedAt = std::chrono::steady_clock::now();  // a wait that goes on asks from here on
}

void CallDecodeWorker::Run() {
    Item item;
    for (;;) {
        {
            MutexLock lock(mutex_);
            wake_.wait(lock.native(), [this]() VORLYN_REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            item = std::move(queue_.front());
            queue_.pop_front();
            const auto stream = streams_.find(StreamKey(item.header.sender, item.share));
            // Room is freed when a frame is taken, so four can wait while a fifth is being
            // decoded.
            if (stream != streams_.end() && stream->second.queued > 0) --stream->second.queued;
        }
        CallState* state = getState_ ? getState_() : nullptr;
        if (state == nullptr) continue;
        // False also covers frames the decoder refuses, such as one whose size is out of bounds or
        // whose sender has since left the roster.
        const bool decoded =
            item.share ? decoder_.DecodeShare(item.header, item.bytes.data(), item.bytes.size(), *state)
                       : decoder_.Decode(item.header, item.bytes.data(), item.bytes.size(), *state);
        if (decoded) {
            if (redraw_) redraw_();
            continue;
        }
        decodeFailures_.fetch_add(1, std::memory_order_relaxed);
        bool askKeyframe = false;
        {
            MutexLock lock(mutex_);
            const std::uint32_t key = StreamKey(item.header.sender, item.share);
            // If Push overflowed the stream during this decode, it is already waiting and its
            // keyframe was requested, so no second request goes out. A stream forgotten meanwhile
            // gets a fresh record here, which waits by default.
            if (!stopping_ && !streams_[key].waitingKeyframe) {
                DropStreamLocked(key);
                askKeyframe = true;
            }
        }
        if (askKeyframe && requestKeyframe_) requestKeyframe_(item.header.sender, item.share);
    }
}

}  // namespace vorlyn::call
