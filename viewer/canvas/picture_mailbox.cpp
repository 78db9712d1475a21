/*
 * Copies each finished picture into a pooled buffer and keeps the latest one until the canvas
 * takes it. DeliverPixels reuses a free buffer or makes one, and a picture still waiting is
 * replaced. A buffer becomes free again when the handles given out by Take and Shown, and the one
 * kept by SetShown, are gone. One mutex guards the changing state.
 */
#include "viewer/canvas/picture_mailbox.h"

#include <cstring>
#include <utility>

namespace vorlyn::viewer {

PictureMailbox::PictureMailbox(GiveUp giveUp, BufferFactory factory)
    : giveUp_(std::move(giveUp)),
      factory_(factory ? std::move(factory) : BufferFactory([](std::uint32_t width, std::uint32_t height) {
          return platform::MakePixelBuffer(width, height);
      })) {}

bool PictureMailbox::DeliverPixels(const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height,
                                   std::uint64_t revision, render::RowSpan changedRows) {
    if (pixels == nullptr || width == 0 || height == 0) return false;
    bool gaveUp = false;
    {
        MutexLock lock(mutex_);
        if (failed_) return false;
        std::shared_ptr<platform::PixelBuffer> buffer = FreeBufferLocked(width, height);
        if (!buffer) {
            // With all four buffers in use the picture is dropped and counted as superseded, not
            // as a failure.
            if (pool_.size() >= kPoolSize) {
                ++stats_.superseded;
                return false;
            }
            buffer = factory_(width, height);
            if (!buffer || buffer->data == nullptr || buffer->bytesPerRow < std::size_t{width} * 4) {
                gaveUp = FailLocked();
            } else {
                pool_.push_back(buffer);
            }
        }
        if (buffer && !gaveUp && buffer->data != nullptr) {
            const std::size_t rowBytes = std::size_t{width} * 4;
            if (buffer->bytesPerRow == rowBytes) {
                std::memcpy(buffer->data, pixels, rowBytes * height);
            } else {
                for (std::uint32_t y = 0; y < height; ++y) std::memcpy(buffer->Row(y), pixels + std::size_t{y} * width, rowBytes);
            }
            stats_.consecutiveFailures = 0;
            if (pending_) {
                ++stats_.superseded;
                // The canvas never saw the replaced picture, so its changes must carry over: rows
                // 0 to 10 waiting and 50 to 60 arriving need a span that covers both.
                changedRows = changedRows.Union(pending_->changedRows);
            }
            pending_ = PendingPicture{std::move(buffer), revision, changedRows};
            return true;
        }
    }
    // Called after the lock is released, so the callback may use the mailbox without deadlocking.
    if (gaveUp && giveUp_) giveUp_();
    return false;
}

std::shared_ptr<platform::PixelBuffer> PictureMailbox::FreeBufferLocked(std::uint32_t width, std::uint32_t height) {
    for (std::size_t i = 0; i < pool_.size();) {
        // Free while the pool holds the only reference: neither waiting, nor shown, nor being drawn.
        if (pool_[i].use_count() != 1) {
            ++i;
            continue;
        }
        if (pool_[i]->width == width && pool_[i]->height == height) return pool_[i];
        // A free buffer of another size is dropped by moving the last one into its slot; the index
        // stays put so that the moved buffer is examined too.
        pool_[i] = std::move(pool_.back());
        pool_.pop_back();
    }
    return nullptr;
}

bool PictureMailbox::FailLocked() {
    // True just once, on the third failure in a row, which is what limits giveUp_ to one call.
    if (++stats_.consecutiveFailures < kFailuresBeforeGivingUp || failed_) return false;
    failed_ = true;
    return true;
}

std::optional<PendingPicture> PictureMailbox::Take() {
    MutexLock lock(mutex_);
    return std::exchange(pending_, std::nullopt);
}

void PictureMailbox::SetShown(PictureSurface surface) {
    // Declared before the lock and so destroyed after it: if this was the last handle, the buffer
    // is freed outside the mutex.
    PictureSurface previous;
    MutexLock lock(mutex_);
    previous = std::exchange(shown_, std::move(surface));
}

PictureSurface PictureMailbox::Shown() const {
    MutexLock lock(mutex_);
    return shown_;
}

bool PictureMailbox::Failed() const {
    MutexLock lock(mutex_);
    return failed_;
}

MailboxStats PictureMailbox::Stats() const {
    MutexLock lock(mutex_);
    return stats_;
}

std::size_t PictureMailbox::PoolSize() const {
    MutexLock lock(mutex_);
    return pool_.size();
}

}  // namespace vorlyn::viewer
