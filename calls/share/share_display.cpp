/*
 * Turns a display list and a chosen position into the one display to share, and that display into
 * the settings its capture stream is made with. Both steps are pure functions without shared
 * state, and an empty result from either leaves nothing to capture.
 */
#include "calls/share/share_display.h"

#include <algorithm>
#include <vector>

namespace vorlyn::share {

namespace {

constexpr std::uint32_t kMinimumFrameIntervalUs = 100'000;  // 10 pictures a second
constexpr std::uint32_t kQueueDepth = 3;

}  // namespace

std::optional<platform::ShareableDisplay> PickShareDisplay(std::span<const platform::ShareableDisplay> displays,
                                                           std::uint32_t mainDisplay, int selected) {
    if (displays.empty()) return std::nullopt;
    std::vector<platform::ShareableDisplay> ordered(displays.begin(), displays.end());
    std::ranges::sort(ordered, [mainDisplay](const platform::ShareableDisplay& a, const platform::ShareableDisplay& b) {
        const bool aMain = a.displayId == mainDisplay;
        const bool bMain = b.displayId == mainDisplay;
        if (aMain != bMain) return aMain;
        return a.displayId < b.displayId;
    });
    // A negative choice becomes 0 before the cast, which would otherwise turn it into a huge
    // index. The early return for an empty list keeps size() - 1 from wrapping.
    const std::size_t index = std::min(static_cast<std::size_t>(std::max(selected, 0)), ordered.size() - 1);
    return ordered[index];
}

std::optional<platform::StreamConfiguration> ShareStreamConfiguration(const platform::ShareableDisplay& display) {
    if (display.width == 0 || display.height == 0) return std::nullopt;
    // Multiplied in 64 bits before dividing: 1366 x 768 gives 719, and clearing the lowest bit
    // makes it 718.
    const std::uint64_t scaled = std::uint64_t{display.height} * kShareWidth / display.width;
    const std::uint64_t height = std::max<std::uint64_t>(scaled & ~std::uint64_t{1}, 2);
    if (height > UINT32_MAX) return std::nullopt;
    return platform::StreamConfiguration{.width = kShareWidth,
                                         .height = static_cast<std::uint32_t>(height),
                                         .minimumFrameIntervalUs = kMinimumFrameIntervalUs,
                                         .queueDepth = kQueueDepth};
}

}  // namespace vorlyn::share
