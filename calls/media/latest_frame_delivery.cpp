/*
 * Submit, on the caller's thread, and Run, on the delivery thread, exchange buffers by moving
 * owning pointers under one mutex, so the pixel copy and the consumer call both happen unlocked. A
 * buffer goes from the spares to latest_, on to Run, and back to the spares through Recycle.
 */
#include "calls/media/latest_frame_delivery.h"

#include <utility>

namespace vorlyn::media {
namespace {

// One being filled, one waiting, one being delivered.
constexpr std::size_t kMaxSpares = 3;

}  // namespace

LatestFrameDelivery::LatestFrameDelivery(const std::atomic<std::uint64_t>& currentGeneration, Consumer consumer)
    : currentGeneration_(currentGeneration), consumer_(std::move(consumer)), thread_([this] { Run(); }) {}

LatestFrameDelivery::~LatestFrameDelivery() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void LatestFrameDelivery::Submit(int width, int height, std::uint64_t generation,
                                 std::span<const std::uint8_t> bgra) {
    // A recycled buffer still holds its previous picture, so every field is overwritten before it
    // is published.
    Frame frame = TakeSpare();
    frame->width = width;
    frame->height = height;
    frame->generation = generation;
    frame->bgra.assign(bgra.begin(), bgra.end());  // the one copy, outside the lock
    {
        MutexLock lock(mutex_);
        // Afterwards `frame` holds the picture that was waiting, or null when Run had already
        // taken it.
        std::swap(latest_, frame);
    }
    wake_.notify_one();
    if (frame) Recycle(std::move(frame));  // the picture it replaced, never delivered
}

void LatestFrameDelivery::DiscardWaiting() {
    Frame dropped;
    {
        MutexLock lock(mutex_);
        dropped = std::move(latest_);
    }
    if (dropped) Recycle(std::move(dropped));
}

void LatestFrameDelivery::Run() {
    for (;;) {
        Frame frame;
        {
            MutexLock lock(mutex_);
            wake_.wait(lock.native(), [this]() VORLYN_REQUIRES(mutex_) { return stopping_ || latest_ != nullptr; });
            // Stopping wins over a waiting picture, which is freed with the object.
            if (stopping_) return;
            frame = std::move(latest_);
        }
        // The generation is compared at hand-over, not in Submit, so a picture that went stale
        // while waiting is skipped.
        if (frame->generation == currentGeneration_.load()) consumer_(*frame);
        Recycle(std::move(frame));
    }
}

LatestFrameDelivery::Frame LatestFrameDelivery::TakeSpare() {
    {
        MutexLock lock(mutex_);
        if (!spares_.empty()) {
            Frame spare = std::move(spares_.back());
            spares_.pop_back();
            return spare;
        }
    }
    return std::make_unique<CapturedCameraFrame>();
}

void LatestFrameDelivery::Recycle(Frame frame) {
    MutexLock lock(mutex_);
    // A buffer beyond the limit is freed instead of kept.
    if (spares_.size() < kMaxSpares) spares_.push_back(std::move(frame));
}

}  // namespace vorlyn::media
