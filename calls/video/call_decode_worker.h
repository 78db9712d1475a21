#pragma once

// Turns received camera and shared-screen frames into pictures of a call model on a thread of its
// own. Only frames of senders the model lists are taken (a shared screen only from its presenter);
// others are dropped unseen, logged once per spell with their count. A stream begins at a keyframe: one
// joined mid-way skips the frames before its first keyframe and asks its source for one. At most a few
// frames of one stream wait; late frames are dropped rather than decoded late, and after any loss the
// stream waits for its next keyframe and its source is asked for one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "calls/video/call_media_decoder.h"
#include "calls/wire/media_records.h"
#include "foundation/lasting_condition.h"
#include "platform/mutex.h"

namespace vorlyn::call {

class CallState;

class CallDecodeWorker {
public:
    static constexpr std::uint64_t kMaxQueuedPerStream = 4;
    // A stream still waiting for its keyframe this long after asking asks again: the source's keyframe may have
    // been lost on the way, or the request merged into another one the host had just passed on.
    static constexpr std::chrono::milliseconds kKeyframeReask{2000};
    // How long frames of unlisted senders must stay away before the end of their spell is logged.
    static constexpr std::int64_t kUnlistedSettleNs = 5'000'000'000;

    using StateSource = std::function<CallState*()>;
    using Redraw = std::function<void()>;
    using KeyframeRequest = std::function<void(std::uint16_t sender, bool share)>;

    // Starts the decode thread; throws std::system_error when no thread can be had.
    CallDecodeWorker(StateSource getState, Redraw redraw, KeyframeRequest requestKeyframe);
    ~CallDecodeWorker();
    CallDecodeWorker(const CallDecodeWorker&) = delete;
    CallDecodeWorker& operator=(const CallDecodeWorker&) = delete;

    void Push(const CameraHeader& header, std::vector<std::uint8_t> bytes, bool share);
    void Forget(std::uint16_t id);
    void ForgetShare(std::uint16_t id);
    // Drops what waits, ends a spell of unlisted senders and joins the decode thread; any thread but the decode thread itself (its callbacks) may
    // call it, more than once.
    void Stop();

    std::uint64_t DroppedFrames() const { return droppedFrames_.load(std::memory_order_relaxed); }
    std::uint64_t DecodeFailures() const { return decodeFailures_.load(std::memory_order_relaxed); }

private:
    struct Item {
        CameraHeader header;
        std::vector<std::uint8_t> bytes;
        bool share = false;
    };
    struct StreamState {
        std::uint64_t queued = 0;
        // A new stream waits too: frames before its first keyframe refer to pictures this receiver never had.
        bool waitingKeyframe = true;
        std::chrono::steady_clock::time_point askedAt{};  // the last keyframe request; none yet for a new stream
    };

    void Run();
    void ForgetImpl(std::uint16_t id, bool share);
    void DropStreamLocked(std::uint32_t key) VORLYN_REQUIRES(mutex_);

    const StateSource getState_;
    const Redraw redraw_;
    const KeyframeRequest requestKeyframe_;
    CallMediaDecoder decoder_;
    Mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_ VORLYN_GUARDED_BY(mutex_);
    std::map<std::uint32_t, StreamState> streams_ VORLYN_GUARDED_BY(mutex_);
    bool stopping_ VORLYN_GUARDED_BY(mutex_) = false;
    common::LastingCondition unlisted_ VORLYN_GUARDED_BY(mutex_){"[CALL] Frames from senders the roster does not list",
                                                                 kUnlistedSettleNs};
    std::atomic<std::uint64_t> droppedFrames_{0};
    std::atomic<std::uint64_t> decodeFailures_{0};
    std::once_flag joined_;
    std::thread thread_;
};

}  // namespace vorlyn::call
