#pragma once

// The local camera's live picture on the window: a black view with rounded corners that paints the newest picture
// its sink received, whole and centred (bars of black where the aspects differ).

#include <cstdint>
#include <memory>
#include <vector>

#include "calls/media/camera_preview.h"
#include "platform/ui/view.h"

namespace vorlyn::app {

class CameraPreviewView final : public platform::ui::View {
public:
    static constexpr double kCornerRadius = 8;
    // Pictures wider or taller than this are refused.
    static constexpr int kMaxSide = 4096;

    CameraPreviewView();
    ~CameraPreviewView() override;
    CameraPreviewView(const CameraPreviewView&) = delete;
    CameraPreviewView& operator=(const CameraPreviewView&) = delete;

    // Where the capture delivers pictures, from any thread, also after the view is gone (it then does nothing). It
    // keeps the newest picture and asks the main queue for one repaint however many pictures arrive before it runs.
    // A sink made before the last Clear delivers nothing.
    media::FrameSink Sink();
    // Drops the picture (the view paints black) and turns every sink made so far off.
    void Clear();
    // Whether the view has a picture to paint, shown already or waiting for the next paint.
    bool HasPicture() const;

    void Draw(platform::ui::ViewRect dirty) override;

private:
    struct Shared;
    // Makes the newest delivered picture the one to paint.
    void TakeNewest();

    std::shared_ptr<Shared> shared_;
    // The picture painted, the main thread's only; its buffer and the shared one swap, so neither is reallocated
    // while the picture size stays.
    std::vector<std::uint8_t> shown_;
    int shownWidth_ = 0;
    int shownHeight_ = 0;
};

}  // namespace vorlyn::app
