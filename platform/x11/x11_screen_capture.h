#pragma once

#include <memory>

#include "platform/screen_capture.h"

namespace vorlyn::platform {

// The X server named by DISPLAY (RandR monitors, XShm pixels, XDamage dirty rectangles).
std::shared_ptr<ScreenCaptureBackend> MakeX11ScreenCaptureBackend();

}  // namespace vorlyn::platform
