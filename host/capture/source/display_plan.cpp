/*
 * Turns the platform's raw display list into a canvas layout, and captured buffers into one canvas
 * image. ActiveDisplays filters and orders the list; positions in its result are what selection
 * indices refer to. PlanSelection resolves a request or the previous selection against that list
 * and hands the chosen displays to MakePlan, whose placements Compose expects in the same order,
 * one buffer each. No state is kept: the caller passes the previous selection back in. Failure
 * shows as an empty list, an empty plan or an empty optional.
 */
#include "host/capture/source/display_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/clock.h"

namespace vorlyn::macdisplay {
namespace {

constexpr uint8_t kOpaqueBlack[4] = {0x00, 0x00, 0x00, 0xFF};

bool IsPlannable(const Display& d) {
    const Rect& b = d.bounds;
    return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height) &&
           b.width >= 1.0 && b.height >= 1.0 && std::isfinite(d.scale) && d.scale > 0.0;
}

// Reads front() unconditionally, so the span must not be empty; MakePlan returns before this call
// when it is.
Rect Union(std::span<const Display> displays) {
    double minX = displays.front().bounds.x;
    double minY = displays.front().bounds.y;
    double maxX = displays.front().bounds.MaxX();
    double maxY = displays.front().bounds.MaxY();
    for (const Display& d : displays.subspan(1)) {
        minX = std::min(minX, d.bounds.x);
        minY = std::min(minY, d.bounds.y);
        maxX = std::max(maxX, d.bounds.MaxX());
        maxY = std::max(maxY, d.bounds.MaxY());
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

// Canvas side: truncated, even, at least 2. `scaled` never exceeds the native limit here.
uint32_t CanvasSide(double scaled) {
    // Truncating rather than rounding keeps the side within the limit the scale was chosen for:
    // 1365.9 becomes 1365, then 1364. A very flat union can scale to 0.7, which gives 0 and is
    // raised to 2.
    const auto side = static_cast<uint32_t>(scaled) & ~1u;
    return std::max(side, 2u);
}

// Pixel edge of a display edge `offset` points from the union's origin; halves round away from zero.
double PixelEdge(double offset, uint32_t canvasSide, double unionSide) {
    return std::round(offset * canvasSide / unionSide);
}

// An empty display list overrides the given reason, so a missing display is reported only when
// there are others to choose from.
Selection NoSelection(std::size_t displayCount, uint8_t reason) {
    return {kSelectNone, 0, displayCount == 0 ? kReasonNoDisplay : reason};
}

}  // namespace

std::vector<Display> ActiveDisplays(std::span<const DisplayEntry> entries, uint32_t mainDisplay) {
    std::vector<Display> displays;
    if (entries.empty() || entries.size() > kMaxActiveDisplays) {
        return displays;
    }
    std::vector<const DisplayEntry*> ordered;
    ordered.reserve(entries.size());
    for (const DisplayEntry& e : entries) {
        ordered.push_back(&e);
    }
    // With ids 2, 5 and 9 and main display 5 the order is 5, 2, 9. Ordering by id makes the result
    // independent of the order in which the platform lists the displays.
    std::ranges::sort(ordered, [mainDisplay](const DisplayEntry* a, const DisplayEntry* b) {
        const bool aMain = a->id == mainDisplay;
        const bool bMain = b->id == mainDisplay;
        return aMain != bMain ? aMain : a->id < b->id;
    });
    for (const DisplayEntry* e : ordered) {
        const bool mirrorsAnother = e->mirrorOf != 0 && e->mirrorOf != e->id;
        // The negated comparisons also drop a NaN width or height, which a plain `<= 0.0` would
        // let through.
        if (mirrorsAnother || !(e->bounds.width > 0.0) || !(e->bounds.height > 0.0)) {
            continue;
        }
        // A mode 2880 pixels wide on bounds of 1440 points gives scale 2. An unreadable mode
        // counts as one pixel per point.
        const double scale =
            e->modePixelWidth ? static_cast<double>(*e->modePixelWidth) / e->bounds.width : 1.0;
        displays.push_back({e->id, e->bounds, scale});
    }
    return displays;
}

// Picks the smallest of four scales: the width limit, the height limit, the densest display and
// the pixel budget. Two 1920 x 1080 displays side by side at scale 1 form a 3840 x 1080 union;
// balanced allows 2560 / 3840 = 0.667, which is the smallest, so the canvas is 2560 x 720 and the
// second display starts at pixel 1280. Native detail is held to 1 by the density and gives 3840 x
// 1080.
Plan MakePlan(std::span<const Display> displays, bool nativeDetail) {
    if (displays.empty() || displays.size() > kMaxPlannedDisplays || !std::ranges::all_of(displays, IsPlannable)) {
        return {};
    }
    const Rect bounds = Union(displays);
    double densityCap = 1.0;
    for (const Display& d : displays) {
        densityCap = std::max(densityCap, d.scale);
    }
    const double limitWidth = nativeDetail ? kNativeMaxWidth : kBalancedMaxWidth;
    const double limitHeight = nativeDetail ? kNativeMaxHeight : kBalancedMaxHeight;
    const double budget = std::sqrt(static_cast<double>(kMaxCanvasPixels) / (bounds.width * bounds.height));
    const double scale = std::min({limitWidth / bounds.width, limitHeight / bounds.height, densityCap, budget});
    // Finite but huge bounds can overflow the area to infinity, which makes the budget 0 and ends
    // here.
    if (!std::isfinite(scale) || !(scale > 0.0)) {
        return {};
    }

    Plan plan{bounds, CanvasSide(bounds.width * scale), CanvasSide(bounds.height * scale), {}};
    plan.placements.reserve(displays.size());
    for (const Display& d : displays) {
        // Edges are rounded, not widths: displays that share an edge in points get the same pixel
        // edge, so they meet without a gap or an overlap.
        const double left = PixelEdge(d.bounds.x - bounds.x, plan.width, bounds.width);
        const double right =
            std::min<double>(plan.width, PixelEdge(d.bounds.MaxX() - bounds.x, plan.width, bounds.width));
        const double top = PixelEdge(d.bounds.y - bounds.y, plan.height, bounds.height);
        const double bottom =
            std::min<double>(plan.height, PixelEdge(d.bounds.MaxY() - bounds.y, plan.height, bounds.height));
        // A display too thin for the canvas loses its last pixel: one point at offset 9999 of a
        // 10000-point union has both edges at 2560 on a 2560-pixel side. The whole plan is refused
        // then, not just this display.
        if (right <= left || bottom <= top) {
            return {};
        }
        plan.placements.push_back({d.id, d.bounds, static_cast<uint32_t>(left), static_cast<uint32_t>(top),
                                   static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)});
    }
    return plan;
}

Selection ResolveSelection(std::span<const Display> displays, const Selection& current, bool newRequest,
                           int32_t requested) {
    const std::size_t count = displays.size();
    if (newRequest) {
        if (requested == kSelectAll) {
            return count == 0 ? NoSelection(count, kReasonNoDisplay) : Selection{kSelectAll, 0, kReasonPlanned};
        }
        if (requested >= 0 && static_cast<std::size_t>(requested) < count) {
            return {requested, displays[static_cast<std::size_t>(requested)].id, kReasonPlanned};
        }
        return NoSelection(count, kReasonDisplayMissing);
    }
    if (current.index == kSelectAll) {
        return count == 0 ? NoSelection(count, kReasonNoDisplay) : Selection{kSelectAll, 0, kReasonPlanned};
    }
    // If display 7 was at position 1 and the list shrinks to display 7 alone, the selection moves
    // to position 0. kSelectNone is negative and skips this branch.
    if (current.index >= 0) {
        // Follow the display, not the position: the list may have been reordered or shrunk.
        const auto found = std::ranges::find(displays, current.display, &Display::id);
        if (found != displays.end()) {
            return {static_cast<int32_t>(found - displays.begin()), current.display, kReasonPlanned};
        }
    }
    // Lost once, capture stays off until the next request.
    return NoSelection(count, kReasonDisplayMissing);
}

Replan PlanSelection(std::span<const Display> displays, const Selection& current, bool newRequest,
                     int32_t requested, bool nativeDetail) {
    Replan result{ResolveSelection(displays, current, newRequest, requested), {}};
    std::span<const Display> planned;
    if (result.selection.index == kSelectAll) {
        planned = displays;
    } else if (result.selection.index >= 0) {
        planned = displays.subspan(static_cast<std::size_t>(result.selection.index), 1);
    }
    result.plan = MakePlan(planned, nativeDetail);
    // A reason already set by ResolveSelection, such as a missing display, is more exact and
    // stays. Setting the index to kSelectNone also means that the next call without a request no
    // longer follows the display.
    if (result.plan.placements.empty()) {
        result.selection.index = kSelectNone;
        if (result.selection.reason == kReasonPlanned) {
            result.selection.reason = displays.empty() ? kReasonNoDisplay : kReasonNoPlan;
        }
    }
    return result;
}

Point PixelPoint(Point p, const Plan& plan) {
    const Rect& b = plan.bounds;
    if (!(b.width > 0.0) || !(b.height > 0.0)) {
        return {};
    }
    // On the 2560 x 720 canvas for a 3840 x 1080 union at the origin, point (2880, 540) lands on
    // (1920, 360).
    return {(p.x - b.x) * plan.width / b.width, (p.y - b.y) * plan.height / b.height};
}

std::optional<BgraImage> Compose(const Plan& plan, std::span<const BgraView> buffers) {
    const uint32_t width = plan.width;
    const uint32_t height = plan.height;
    if (width < 1 || width > kNativeMaxWidth || height < 1 || height > kNativeMaxHeight ||
        static_cast<uint64_t>(width) * height > kMaxCanvasPixels || buffers.size() != plan.placements.size()) {
        return std::nullopt;
    }
    // All buffers are checked before the canvas is allocated. Sizes must match exactly because the
    // copy below does not scale, and the sums are taken in 64 bits so that x + width cannot wrap.
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        const BgraView& buffer = buffers[i];
        const Placement& p = plan.placements[i];
        if (buffer.pixels == nullptr || buffer.width != p.width || buffer.height != p.height ||
            buffer.bytesPerRow < static_cast<std::size_t>(buffer.width) * 4 ||
            static_cast<uint64_t>(p.x) + p.width > width || static_cast<uint64_t>(p.y) + p.height > height) {
            return std::nullopt;
        }
    }

    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    BgraImage canvas{width, height, std::vector<uint8_t>(rowBytes * height)};
    uint8_t* out = canvas.pixels.data();
    // The vector starts as zero bytes, which would be transparent in BGRA. The first row is filled
    // pixel by pixel and then copied to the others.
    for (std::size_t x = 0; x < width; ++x) {
        std::memcpy(out + x * 4, kOpaqueBlack, sizeof(kOpaqueBlack));
    }
    for (std::size_t y = 1; y < height; ++y) {
        std::memcpy(out + y * rowBytes, out, rowBytes);
    }
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        const BgraView& buffer = buffers[i];
        const Placement& p = plan.placements[i];
        const std::size_t copyBytes = static_cast<std::size_t>(p.width) * 4;
        for (std::size_t row = 0; row < p.height; ++row) {
            // Source rows advance by their own stride, which may include padding, while only the
            // visible width is copied.
            std::memcpy(out + (p.y + row) * rowBytes + static_cast<std::size_t>(p.x) * 4,
                        buffer.pixels + row * buffer.bytesPerRow, copyBytes);
        }
    }
    return canvas;
}

uint64_t PresentationTimeUs() {
    const int64_t nanoseconds = std::max<int64_t>(platform::SteadyNanoseconds(), 0);
    // Adding 500 before the division rounds: 1499 ns gives 1, 1500 ns gives 2. The clamp above
    // keeps a negative clock value from turning into a huge unsigned one.
    return (static_cast<uint64_t>(nanoseconds) + 500) / 1000;
}

}  // namespace vorlyn::macdisplay
