#pragma once

// For tests: a media broadcaster (Subscribe, Unsubscribe, WaitForFrame, RequestKeyframe) that hands
// out the frames a test pushes, with subscriptions counted and made to fail on request.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace vorlyn::test {

// A broadcaster that hands out the frames a test pushes; its first `failures` subscriptions fail.
template <typename Frame>
class FakeBroadcaster {
public:
    std::uint64_t Subscribe() {
        std::lock_guard lock(mutex_);
        ++attempts_;
        if (failures_ > 0) {
            --failures_;
            changed_.notify_all();
            return 0;
        }
        current_ = nextId_++;
        changed_.notify_all();
        return current_;
    }
    void Unsubscribe(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        if (id == current_) current_ = 0;
        changed_.notify_all();
    }
    bool WaitForFrame(std::uint64_t id, Frame& frame, std::uint32_t timeoutMs) {
        std::unique_lock lock(mutex_);
        if (waitingFor_ != id) {
            waitingFor_ = id;
            changed_.notify_all();
        }
        if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return id != current_ || !frames_.empty(); }) ||
            id != current_) {
            return false;
        }
        frame = std::move(frames_.front());
        frames_.pop_front();
        return true;
    }
    void RequestKeyframe() {
        std::lock_guard lock(mutex_);
        ++keyframeRequests_;
    }

    void Push(Frame frame) {
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(frame));
        changed_.notify_all();
    }
    void FailNext(int failures) {
        std::lock_guard lock(mutex_);
        failures_ = failures;
    }
    // Waits (boundedly) until the subscription state is `subscribed`. A subscriber counts once it waits for its
    // first frame, so whatever it does on subscribing (a keyframe request, a log line) is done by then.
    bool WaitSubscribed(bool subscribed) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            return subscribed ? current_ != 0 && waitingFor_ == current_ : current_ == 0;
        });
    }
    int Attempts() {
        std::lock_guard lock(mutex_);
        return attempts_;
    }
    int KeyframeRequests() {
        std::lock_guard lock(mutex_);
        return keyframeRequests_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Frame> frames_;
    std::uint64_t nextId_ = 1;
    std::uint64_t current_ = 0;
    std::uint64_t waitingFor_ = 0;
    int failures_ = 0;
    int attempts_ = 0;
    int keyframeRequests_ = 0;
};

}  // namespace vorlyn::test
