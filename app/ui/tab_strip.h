#pragma once

// The tab strip across the top of the main window: brand mark and wordmark, a short slogan when there is room, one
// tab per open remote session and the "+" button. The controls at its right end are painted separately.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/primitives.h"

namespace vorlyn::ui {

struct TabInfo {
    std::uint64_t id = 0;  // the viewer session's id
    std::string title;
    bool connected = false;  // shows a status dot
    bool closable = true;    // shows a close button

    bool operator==(const TabInfo&) const = default;
};

// One rectangle of the painted strip, for hit testing.
struct TabRect {
    std::uint64_t id = 0;  // kNewTabId for the "+" button
    Rect rect;
    Rect closeRect;  // all zero without a close button
    bool closable = false;
};

inline constexpr std::uint64_t kNewTabId = ~std::uint64_t{0};  // the "+" button
inline constexpr std::uint64_t kNoTabId = ~std::uint64_t{1};   // the pointer is over no tab

// The slogan's two parts; the second is drawn in the accent colour.
inline constexpr std::string_view kSloganFirst = "Remote support, ";
inline constexpr std::string_view kSloganSecond = "freshly squeezed";

// The strip's background and bottom rule.
void DrawTabStripBackground(double width);

// Paints the strip except its right-end controls and returns the rectangles of the tabs and the "+" button in
// painting order. `badgeReserve` is the width kept free for the update badge.
std::vector<TabRect> DrawTabStrip(double width, const std::vector<TabInfo>& tabs, std::uint64_t activeTabId,
                                  std::uint64_t hotTabId, double badgeReserve, bool signedIn,
                                  std::string_view accountLabel);

// " · MM:SS" of the time since the connection, in whole minutes (an hour shows as 60) and seconds.
std::string ConnectedTimeSuffix(std::uint64_t seconds);

}  // namespace vorlyn::ui
