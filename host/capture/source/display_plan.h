#pragma once

// What the host captures: which displays, where each lands on the capture canvas and how many pixels the canvas
// has. Everything here is a pure function of its arguments; the platform's display source supplies the raw list.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorlyn::macdisplay {

// Global display coordinates in points, origin at the top left of the main display, y growing downwards.
struct Point {
    double x = 0.0;
    double y = 0.0;

    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    double MaxX() const { return x + width; }
    double MaxY() const { return y + height; }
    bool operator==(const Rect&) const = default;
};

// Selection indices besides a position in the active display list.
inline constexpr int32_t kSelectAll = -1;
inline constexpr int32_t kSelectNone = -2;

// Why the snapshot shows what it shows.
inline constexpr uint8_t kReasonPlanned = 0;
inline constexpr uint8_t kReasonDisplayMissing = 1;  // requested or previously selected display not present
inline constexpr uint8_t kReasonNoPlan = 2;          // no plan could be made for the selection
inline constexpr uint8_t kReasonNoDisplay = 3;       // no active display

// Canvas limits.
inline constexpr uint32_t kBalancedMaxWidth = 2560;
inline constexpr uint32_t kBalancedMaxHeight = 1600;
inline constexpr uint32_t kNativeMaxWidth = 7680;
inline constexpr uint32_t kNativeMaxHeight = 4320;
inline constexpr uint64_t kMaxCanvasPixels = 16'777'216;  // 64 MiB of BGRA
inline constexpr std::size_t kMaxPlannedDisplays = 16;
inline constexpr std::size_t kMaxActiveDisplays = 32;

// One active display.
struct Display {
    uint32_t id = 0;
    Rect bounds;         // global bounds, points
    double scale = 1.0;  // mode pixel width / bounds width

    bool operator==(const Display&) const = default;
};

// One display as the platform reports it, before filtering and ordering.
struct DisplayEntry {
    uint32_t id = 0;
    uint32_t mirrorOf = 0;  // display this one mirrors; 0 when it mirrors none
    Rect bounds;
    std::optional<std::size_t> modePixelWidth;  // empty when the display mode cannot be read
};

// One display on the canvas: its global bounds and its pixel rectangle (origin top left).
struct Placement {
    uint32_t display = 0;
    Rect bounds;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    bool operator==(const Placement&) const = default;
};

// The capture canvas. The empty plan (all zero, no placements) means nothing can be captured; otherwise width and
// height are even and at least 2.
struct Plan {
    Rect bounds;  // union of the planned displays' bounds, points
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Placement> placements;  // in display-list order

    bool operator==(const Plan&) const = default;
};

struct Selection {
    int32_t index = 0;     // position in the active display list, kSelectAll or kSelectNone
    uint32_t display = 0;  // the display the selection follows
    uint8_t reason = kReasonPlanned;

    bool operator==(const Selection&) const = default;
};

// The outcome of one re-plan: the selection to keep and the plan to publish.
struct Replan {
    Selection selection;
    Plan plan;
};

// The active display list from what the platform reports (more than 32 entries, or none, list nothing). Mirrors
// and displays without area are left out; the main display comes first, the others by ascending id.
std::vector<Display> ActiveDisplays(std::span<const DisplayEntry> entries, uint32_t mainDisplay);

// Canvas for `displays`: balanced caps it at 2560 x 1600, native detail at 7680 x 4320, both within 16,777,216
// pixels and never denser than the densest display. Invalid geometry or more than 16 displays give the empty plan.
Plan MakePlan(std::span<const Display> displays, bool nativeDetail);

// Applies a new selection request, or follows `current` across a changed display list.
Selection ResolveSelection(std::span<const Display> displays, const Selection& current, bool newRequest,
                           int32_t requested);

// Resolves the selection and plans it; a selection that cannot be planned turns into kSelectNone.
Replan PlanSelection(std::span<const Display> displays, const Selection& current, bool newRequest,
                     int32_t requested, bool nativeDetail);

// Where global point `p` falls on the plan's canvas, in pixels, not rounded. (0, 0) when the plan's bounds have no
// area. Points outside the planned displays map outside the canvas or into gaps between placements.
Point PixelPoint(Point p, const Plan& plan);

// Borrowed BGRA pixels (byte 0 blue .. byte 3 alpha), rows `bytesPerRow` apart.
struct BgraView {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    std::size_t bytesPerRow = 0;
};

// BGRA pixels in rows of width * 4 bytes without gaps.
struct BgraImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// One canvas from one buffer per placement, in placement order, on opaque black. Empty when the plan's canvas is
// out of limits or any buffer is missing or does not match its placement.
std::optional<BgraImage> Compose(const Plan& plan, std::span<const BgraView> buffers);

// The presentation clock in microseconds, rounded to nearest.
uint64_t PresentationTimeUs();

}  // namespace vorlyn::macdisplay
