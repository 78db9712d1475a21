/*
 * Carries camera pictures from the capture's threads to a view painted on the main thread. A sink
 * copies each accepted picture into the shared buffer under the mutex and posts a repaint to the
 * main queue; Draw then swaps that buffer with the view's own and paints without holding the lock.
 * An epoch number, copied into a sink when it is made, lets Clear and the destructor turn older
 * sinks off.
 */
#include "app/rootview/camera_preview_view.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/main_queue.h"
#include "platform/mutex.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/image.h"
#include "platform/ui/draw/shapes.h"

namespace vorlyn::app {

// What the view and the delivering threads share; it outlives the view as long as a sink does.
struct CameraPreviewView::Shared {
    Mutex mutex;
    std::vector<std::uint8_t> newest VORLYN_GUARDED_BY(mutex);
    int width VORLYN_GUARDED_BY(mutex) = 0;
    int height VORLYN_GUARDED_BY(mutex) = 0;
    bool fresh VORLYN_GUARDED_BY(mutex) = false;          // `newest` holds a picture not painted yet
    bool repaintPosted VORLYN_GUARDED_BY(mutex) = false;  // a repaint waits on the main queue
    std::uint64_t epoch VORLYN_GUARDED_BY(mutex) = 0;     // advanced by Clear: older sinks deliver nothing
    CameraPreviewView* view = nullptr;                    // the main thread's only; null once the view is gone
};

namespace {

using platform::ui::RectF;

// The whole picture, as large as fits in the bounds, centred.
RectF AspectFit(int width, int height, RectF bounds) {
    // The tighter side decides: 640x480 in 320x180 gives min(0.5, 0.375) = 0.375, so 240x180 with
    // 40 free on the left and right.
    const double scale = std::min(bounds.width / width, bounds.height / height);
    const double w = width * scale;
    const double h = height * scale;
    return {bounds.x + (bounds.width - w) / 2, bounds.y + (bounds.height - h) / 2, w, h};
}

}  // namespace

CameraPreviewView::CameraPreviewView() : shared_(std::make_shared<Shared>()) { shared_->view = this; }

CameraPreviewView::~CameraPreviewView() {
    // Needs no lock because the posted repaint reads `view` on the main queue as well; a repaint
    // still waiting there finds null and does nothing.
    shared_->view = nullptr;
    MutexLock lock(shared_->mutex);
    ++shared_->epoch;
}

media::FrameSink CameraPreviewView::Sink() {
    std::uint64_t epoch = 0;
    {
        MutexLock lock(shared_->mutex);
        epoch = shared_->epoch;
    }
    return [shared = shared_, epoch](int width, int height, const std::uint8_t* pixels, std::uint64_t size) {
        if (pixels == nullptr || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return;
        // With both sides capped at 4096 this is at most 64 MiB, so the product cannot overflow.
        // Rows are taken as tightly packed, 4 bytes a pixel.
        const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
        if (size < bytes) return;
        {
            MutexLock lock(shared->mutex);
            // Compared under the lock that Clear takes to advance it, so a delivery already under
            // way cannot bring a picture back after Clear.
            if (shared->epoch != epoch) return;
            shared->newest.resize(bytes);
            std::memcpy(shared->newest.data(), pixels, bytes);
            shared->width = width;
            shared->height = height;
            shared->fresh = true;
            if (std::exchange(shared->repaintPosted, true)) return;
        }
        platform::MainQueue::Instance().Post([shared] {
            {
                MutexLock lock(shared->mutex);
                // Lowered before the repaint is requested: a picture arriving later posts its own,
                // and an earlier one is picked up by this paint.
                shared->repaintPosted = false;
            }
            if (shared->view != nullptr) shared->view->SetNeedsDisplay();
        });
    };
}

void CameraPreviewView::Clear() {
    {
        MutexLock lock(shared_->mutex);
        ++shared_->epoch;
        shared_->fresh = false;
    }
    // A picture that was waiting but not painted leaves the screen unchanged, so no repaint is
    // needed.
    if (shownWidth_ == 0) return;
    shownWidth_ = 0;
    shownHeight_ = 0;
    SetNeedsDisplay();
}

bool CameraPreviewView::HasPicture() const {
    MutexLock lock(shared_->mutex);
    return shared_->fresh || shownWidth_ > 0;
}

void CameraPreviewView::TakeNewest() {
    MutexLock lock(shared_->mutex);
    if (!shared_->fresh) return;
    shared_->fresh = false;
    shown_.swap(shared_->newest);
    shownWidth_ = shared_->width;
    shownHeight_ = shared_->height;
}

void CameraPreviewView::Draw(platform::ui::ViewRect dirty) {
    (void)dirty;
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    // Must come before the size is read below, since it replaces the pixels and both dimensions
    // together.
    TakeNewest();
    const platform::ui::ViewRect bounds = Bounds();
    const RectF area{0, 0, bounds.width, bounds.height};
    platform::ui::FillRoundedRect(*context, area, kCornerRadius, {0, 0, 0, 1.0});
    if (shownWidth_ == 0) return;
    platform::ui::DrawBgraPixels(*context, {shown_.data(), shownWidth_, shownHeight_},
                                 AspectFit(shownWidth_, shownHeight_, area), area, kCornerRadius);
}

}  // namespace vorlyn::app
