#pragma once

// The hand-over of finished pictures from the renderer's presentation thread to the canvas on the main thread. Only
// the newest picture waits; the canvas takes it at its next display refresh. Pictures come as packed pixels, copied
// into a pool of at most four buffers that the mailbox owns and reuses once they are neither waiting nor shown.
// Three failures in a row to get a pool buffer mark the picture failed for good.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/mutex.h"
#include "platform/pixel_buffer.h"
#include "platform/thread_annotations.h"
#include "viewer/render/row_span.h"

namespace vorlyn::viewer {

using PictureSurface = std::shared_ptr<const platform::PixelBuffer>;

struct PendingPicture {
    PictureSurface surface;
    std::uint64_t revision = 0;
    render::RowSpan changedRows;  // since the picture taken before it, including any it replaced
};

struct MailboxStats {
    std::uint64_t superseded = 0;  // pictures replaced before a refresh took them, or dropped for want of a buffer
    std::uint32_t consecutiveFailures = 0;
};

class PictureMailbox {
public:
    static constexpr std::size_t kPoolSize = 4;
    static constexpr std::uint32_t kFailuresBeforeGivingUp = 3;

    // Makes a pool buffer; null when none can be had. The default makes heap buffers.
    using BufferFactory = std::function<std::shared_ptr<platform::PixelBuffer>(std::uint32_t, std::uint32_t)>;
    // Called once, on the delivering thread, when buffers failed kFailuresBeforeGivingUp times in a row.
    using GiveUp = std::function<void()>;

    explicit PictureMailbox(GiveUp giveUp = {}, BufferFactory factory = {});

    // Width x height packed BGRA words copied into a free pool buffer; false when refused (no pixels, an empty
    // size, a failed picture, no free buffer or no buffer to be had). `changedRows`: what differs from the picture
    // delivered before it.
    bool DeliverPixels(const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, std::uint64_t revision,
                       render::RowSpan changedRows);

    // The waiting picture, taken out of the mailbox.
    std::optional<PendingPicture> Take();
    // The picture now on screen; the previous one is let go.
    void SetShown(PictureSurface surface);
    PictureSurface Shown() const;

    bool Failed() const;
    MailboxStats Stats() const;
    std::size_t PoolSize() const;

private:
    std::shared_ptr<platform::PixelBuffer> FreeBufferLocked(std::uint32_t width, std::uint32_t height)
        VORLYN_REQUIRES(mutex_);
    bool FailLocked() VORLYN_REQUIRES(mutex_);

    const GiveUp giveUp_;
    const BufferFactory factory_;
    mutable Mutex mutex_;
    std::optional<PendingPicture> pending_ VORLYN_GUARDED_BY(mutex_);
    PictureSurface shown_ VORLYN_GUARDED_BY(mutex_);
    std::vector<std::shared_ptr<platform::PixelBuffer>> pool_ VORLYN_GUARDED_BY(mutex_);
    MailboxStats stats_ VORLYN_GUARDED_BY(mutex_);
    bool failed_ VORLYN_GUARDED_BY(mutex_) = false;
};

}  // namespace vorlyn::viewer
