#pragma once

// Hands camera pictures to one consumer on a thread of its own, latest first: at most one picture waits, and a
// newer one replaces it, so a slow consumer skips pictures instead of queueing them. A picture goes out only while
// its generation is still the current one, so nothing captured before a camera start or stop is delivered after
// it. Picture buffers are recycled: a steady stream allocates nothing.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace vorlyn::media {

struct CapturedCameraFrame {
    int width = 0;
    int height = 0;
    std::uint64_t generation = 0;
    std::vector<std::uint8_t> bgra{};  // width x 4 bytes a row, rows back to back, top row first
};

class LatestFrameDelivery {
public:
    using Consumer = std::function<void(const CapturedCameraFrame& frame)>;

    // `currentGeneration` outlives the delivery. The consumer runs on the delivery's thread, without its lock.
    LatestFrameDelivery(const std::atomic<std::uint64_t>& currentGeneration, Consumer consumer);
    // Ends the thread once the picture in hand is delivered; waiting pictures are dropped. Not from the consumer.
    ~LatestFrameDelivery();
    LatestFrameDelivery(const LatestFrameDelivery&) = delete;
    LatestFrameDelivery& operator=(const LatestFrameDelivery&) = delete;

    // Copies the picture (width x height x 4 bytes in `bgra`) and puts it in place of the one waiting.
    void Submit(int width, int height, std::uint64_t generation, std::span<const std::uint8_t> bgra);
    // Drops the waiting picture.
    void DiscardWaiting();

private:
    using Frame = std::unique_ptr<CapturedCameraFrame>;

    void Run();
    Frame TakeSpare();
    void Recycle(Frame frame);

    const std::atomic<std::uint64_t>& currentGeneration_;
    const Consumer consumer_;
    Mutex mutex_;
    std::condition_variable wake_;
    Frame latest_ VORLYN_GUARDED_BY(mutex_);
    std::vector<Frame> spares_ VORLYN_GUARDED_BY(mutex_);
    bool stopping_ VORLYN_GUARDED_BY(mutex_) = false;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace vorlyn::media
