#pragma once

// The content filter that leaves the host's own windows (privacy overlays, camera panel) out of the captured
// picture, the capture-detail setting, and the pointer query of the tile plane.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/screen_capture.h"

namespace vorlyn {

// Window numbers to leave out of capture, by who owns them.
struct ExcludedWindowIds {
    std::vector<std::uint32_t> overlays;  // privacy mode
    std::vector<std::uint32_t> banner;    // session banner
    std::vector<std::uint32_t> camera;    // camera panel
};

// The windows of privacy mode, the session banner and the camera panel as they are now.
ExcludedWindowIds CurrentExcludedWindowIds();

// A filter for `displayId` that leaves out every listed window the content knows. Windows the content does not
// list, or every window when the backend cannot exclude windows, stay in the picture (a warning says so). Empty
// while a camera-panel window would stay in the picture: whoever asked keeps the filter it had.
std::optional<platform::ContentFilter> MakeCaptureFilter(std::uint32_t displayId,
                                                         const platform::ShareableContent& content,
                                                         const ExcludedWindowIds& ids,
                                                         bool windowExclusionSupported);

// The same with CurrentExcludedWindowIds().
std::optional<platform::ContentFilter> MakeCaptureFilter(std::uint32_t displayId,
                                                         const platform::ShareableContent& content,
                                                         bool windowExclusionSupported);

// The capture-detail setting: true = native detail, false (also when never set) = balanced.
bool NativeCaptureDetailEnabled();

struct CURSORINFO {
    std::uint32_t cbSize = 0;  // not touched
    std::uint32_t flags = 0;   // kCursorShowing when the pointer is on a captured display of a ready snapshot
    void* hCursor = nullptr;   // always none: the shape travels on the cursor channel
    struct {
        std::int64_t x = 0;
        std::int64_t y = 0;
    } ptScreenPos;  // capture-canvas pixels
};

inline constexpr std::uint32_t kCursorShowing = 1;

// The pointer on the capture canvas, from the X server named by DISPLAY. False only for a null argument.
bool GetCursorInfo(CURSORINFO* info);

// The same from `backend`.
bool GetCursorInfo(CURSORINFO* info, platform::ScreenCaptureBackend& backend);

}  // namespace vorlyn
