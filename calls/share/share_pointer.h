#pragma once

// The X server's pointer for shared pictures: its image (XFixes), scaled like the picture, and its place on the
// shared display. Used on one thread.

#include <cstdint>
#include <memory>

#include "calls/share/pointer_overlay.h"
#include "calls/share/share_encoder.h"
#include "platform/screen_capture.h"
#include "platform/x11/x11_cursor_source.h"

namespace vorlyn::share {

class SharePointer {
public:
    // Null when the display named by DISPLAY cannot be opened or lacks XFixes.
    static std::unique_ptr<SharePointer> OpenFromEnvironment();

    // The pointer on a width x height picture of `area` (root-window pixels); no overlay when the pointer or its
    // image is unknown. The overlay stays valid until the next call.
    PointerPlacement Place(const platform::PixelRect& area, std::uint32_t width, std::uint32_t height);

private:
    explicit SharePointer(std::unique_ptr<platform::X11CursorSource> source) : source_(std::move(source)) {}

    std::unique_ptr<platform::X11CursorSource> source_;
    PointerOverlay overlay_;
    double scaleX_ = 0;  // the scale overlay_ was made for
    double scaleY_ = 0;
};

}  // namespace vorlyn::share
