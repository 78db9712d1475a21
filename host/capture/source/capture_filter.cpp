/*
 * Turns the window ids of the overlays, the banner and the camera panel into a per-display content
 * filter, and places the pointer on the canvas of the current display snapshot. The filter path
 * merges the three id lists, keeps the ids the shareable content knows, and then hands out a
 * filter or refuses while a camera window is unmatched. The cursor path copies the snapshot once,
 * converts the pointer to global points and from there to canvas pixels. Nothing is stored here
 * between calls.
 */
#include "host/capture/source/capture_filter.h"

#include <algorithm>
#include <cmath>

#include "calls/camera/camera_windows.h"
#include "foundation/logger.h"
#include "host/capture/source/display_snapshot.h"
#include "host/capture/source/x11_display_entries.h"
#include "host/privacy/host_privacy.h"
#include "host/overlays/session_banner.h"
#include "platform/preferences.h"
#include "platform/x11/x11_displays.h"

namespace vorlyn {

namespace {

constexpr const char* kNativeCaptureDetailKey = "VorlynNativeCaptureDetail";
// Far beyond any canvas; keeps the conversion to integers defined for whatever the pointer reports.
constexpr double kMaxCanvasCoordinate = 2147483647.0;

bool Listed(const std::vector<std::uint32_t>& ids, std::uint32_t id) { return std::ranges::find(ids, id) != ids.end(); }

// Nearest integer, halves away from zero; NaN as 0.
std::int64_t RoundCoordinate(double value) {
    // NaN needs its own branch because std::clamp passes it through, and converting it to an
    // integer is undefined. Infinity is clamped to 2147483647.
    if (std::isnan(value)) return 0;
    return static_cast<std::int64_t>(std::round(std::clamp(value, -kMaxCanvasCoordinate, kMaxCanvasCoordinate)));
}

void FillCursorInfo(CURSORINFO& info, const std::optional<std::pair<double, double>>& pointer,
                    const std::optional<platform::X11DisplayList>& displays) {
    // One copy serves both the pixel position and the containment test, so a publish in between
    // cannot mix two plans.
    const macdisplay::Snapshot snapshot = macdisplay::Current();
    const platform::X11DisplayList list = displays.value_or(platform::X11DisplayList{});
    // Without a pointer the position written is that of global point (0, 0), and only the cleared
    // flag tells that it means nothing.
    const macdisplay::Point location = pointer ? macdisplay::ToGlobalPoint(*pointer, list) : macdisplay::Point{};
    const macdisplay::Point pixel = macdisplay::PixelPoint(location, snapshot);
    info.ptScreenPos.x = RoundCoordinate(pixel.x);
    info.ptScreenPos.y = RoundCoordinate(pixel.y);
    // An unknown pointer is not shown: claiming it sits at the origin would draw it where it is not.
    info.flags = pointer && macdisplay::Contains(location, snapshot) ? kCursorShowing : 0;
    info.hCursor = nullptr;
}

}  // namespace

ExcludedWindowIds CurrentExcludedWindowIds() {
    return {hostprivacy::OverlayWindowIds(), sessionbanner::WindowIds(), remotecamera::WindowIds()};
}

std::optional<platform::ContentFilter> MakeCaptureFilter(std::uint32_t displayId,
                                                         const platform::ShareableContent& content,
                                                         const ExcludedWindowIds& ids,
                                                         bool windowExclusionSupported) {
    std::vector<std::uint32_t> collected = ids.overlays;
    collected.insert(collected.end(), ids.banner.begin(), ids.banner.end());
    collected.insert(collected.end(), ids.camera.begin(), ids.camera.end());
    // With nothing to exclude the content does not matter, so a backend without window exclusion
    // gets its filter here without a warning.
    if (collected.empty()) return platform::ContentFilter{displayId, {}};

    // A backend that cannot exclude windows leaves every one of them in the picture: none counts as found.
    std::vector<std::uint32_t> gathered;
    if (windowExclusionSupported) {
        for (const platform::ShareableWindow& window : content.windows) {
            if (Listed(collected, window.windowId)) gathered.push_back(window.windowId);
        }
    }

    auto logger = common::Logger::GetCoreLogger();
    // One missing camera window is enough to return nothing, whereas missing overlays only cause
    // the warning below. Without exclusion support `gathered` is empty, so any camera id ends
    // here.
    for (std::uint32_t camera : ids.camera) {
        if (!Listed(gathered, camera)) {
            logger->info("[CAPTURE] Camera panel pending; retaining the previous filter until its window is "
                         "available.");
            return std::nullopt;
        }
    }
    // With two overlays and one banner of which the content lists two, this logs 2 of 3 and the
    // filter still goes out with those two.
    if (gathered.size() < collected.size()) {
        logger->warn("[CAPTURE] Privacy overlay / session banner: {} of {} windows found in the shareable content; "
                     "the ones not found WILL be captured.",
                     gathered.size(), collected.size());
    }
    logger->info("[CAPTURE] Content filter excludes {} window(s) (privacy overlay, session banner, camera); host chat "
                 "remains visible.",
                 gathered.size());
    return platform::ContentFilter{displayId, std::move(gathered)};
}

std::optional<platform::ContentFilter> MakeCaptureFilter(std::uint32_t displayId,
                                                         const platform::ShareableContent& content,
                                                         bool windowExclusionSupported) {
    return MakeCaptureFilter(displayId, content, CurrentExcludedWindowIds(), windowExclusionSupported);
}

bool NativeCaptureDetailEnabled() {
    return platform::Preferences::Standard().GetBool(kNativeCaptureDetailKey).value_or(false);
}

bool GetCursorInfo(CURSORINFO* info) {
    if (info == nullptr) return false;
    FillCursorInfo(*info, platform::PointerLocation(), platform::ListDisplays());
    return true;
}

bool GetCursorInfo(CURSORINFO* info, platform::ScreenCaptureBackend& backend) {
    if (info == nullptr) return false;
    FillCursorInfo(*info, backend.PointerLocation(), backend.ListDisplays());
    return true;
}

}  // namespace vorlyn
