/*
 * Clips damaged root-window rectangles to one monitor, shifts them to the monitor's own origin and
 * scales each axis separately into the capture buffer. The edges are computed in 64 bits, so a sum
 * past the 32-bit range is clipped instead of overflowing. An empty monitor or buffer gives an
 * empty list, which is not the same as the empty optional that stands for the whole frame.
 */
#include "platform/x11/x11_damage.h"

#include <algorithm>

namespace vorlyn::platform {

namespace {

struct Span {
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

// [begin, end) of a monitor axis of `source` pixels, in an axis of `target` pixels.
Span ScaleOutward(Span span, std::int64_t source, std::int64_t target) {
    // At equal sizes nothing is filtered, so the span stays exact.
    if (source == target) return span;
    // Bilinear output pixels read up to one source step (at least one pixel) beyond their centre.
    const std::int64_t reach = std::max<std::int64_t>(1, (source + target - 1) / target);
    span.begin = std::max<std::int64_t>(0, span.begin - reach);
    span.end = std::min(source, span.end + reach);
    // The start is rounded down and the end up. For source 1920 and target 1280 the reach is 2, so
    // [100, 110) grows to [98, 112) and becomes [65, 75).
    return {span.begin * target / source, (span.end * target + source - 1) / source};
}

}  // namespace

std::optional<std::vector<PixelRect>> DamageToBufferRects(std::span<const PixelRect> rootRects,
                                                          const PixelRect& monitor, std::uint32_t bufferWidth,
                                                          std::uint32_t bufferHeight, std::size_t maxRects) {
    std::vector<PixelRect> result;
    if (monitor.width <= 0 || monitor.height <= 0 || bufferWidth == 0 || bufferHeight == 0) return result;
    for (const PixelRect& rect : rootRects) {
        if (rect.width <= 0 || rect.height <= 0) continue;
        const std::int64_t left = std::max<std::int64_t>(rect.x, monitor.x);
        const std::int64_t top = std::max<std::int64_t>(rect.y, monitor.y);
        const std::int64_t right = std::min<std::int64_t>(std::int64_t{rect.x} + rect.width,
                                                          std::int64_t{monitor.x} + monitor.width);
        const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{rect.y} + rect.height,
                                                           std::int64_t{monitor.y} + monitor.height);
        if (left >= right || top >= bottom) continue;
        // Only rectangles that survive clipping count: exactly maxRects of them still give a list,
        // one more gives up.
        if (result.size() == maxRects) return std::nullopt;
        const Span x = ScaleOutward({left - monitor.x, right - monitor.x}, monitor.width, bufferWidth);
        const Span y = ScaleOutward({top - monitor.y, bottom - monitor.y}, monitor.height, bufferHeight);
        result.push_back(PixelRect{.x = static_cast<std::int32_t>(x.begin),
                                   .y = static_cast<std::int32_t>(y.begin),
                                   .width = static_cast<std::int32_t>(x.end - x.begin),
                                   .height = static_cast<std::int32_t>(y.end - y.begin)});
    }
    return result;
}

}  // namespace vorlyn::platform
