/*
 * Paints the tab strip from left to right and returns the rectangles it painted, for hit testing.
 * A running x moves past each piece, and a fixed right limit, taken from the layout of the
 * right-end controls, decides what still fits. Brand parts and slogan give way first, then tabs
 * that do not fit, so x, the limit and the measured tab widths must agree between the fitting
 * tests and the painting.
 */
#include "app/ui/tab_strip.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/ui/brand_images.h"
#include "app/ui/tab_strip_layout.h"
#include "app/ui/text.h"
#include "platform/ui/draw/image.h"

namespace vorlyn::ui {

namespace {

// A tab is 35 points high with its middle at 23, the same centre line as the buttons in
// tab_strip_layout.cpp.
constexpr double kTabTop = 5.5;
constexpr double kTabBottom = 40.5;
constexpr double kTabMiddle = 23;
constexpr double kMinTab = 76;
constexpr double kMaxTab = 230;
constexpr double kTabGap = 3;
constexpr double kPlusWidth = 35;

struct TabMetrics {
    std::string_view title;
    FontRole role;
    double dot;
    double close;
    double width;  // natural, clamped
};

// Adds up a tab's natural width from the same pieces PaintTab lays out. A 100-point title with dot
// and close button needs 100 + 15 + 14 + 22 + 14 = 165. The font role depends on selected, so
// measuring and painting must pass the same flag.
TabMetrics Measure(const TabInfo& tab, bool selected) {
    TabMetrics m;
    m.title = ValidUtf8OrEmpty(tab.title);
    // A title rejected as UTF-8 shows "?", while a title that is really empty stays empty.
    if (m.title.empty() && !tab.title.empty()) m.title = "?";
    m.role = selected ? FontRole::CompactMedium : FontRole::Compact;
    m.dot = tab.connected ? 15 : 0;
    m.close = tab.closable ? 22 : 0;
    m.width = std::clamp(MeasureTextWidth(m.title, m.role) + m.dot + 14 + m.close + 14, kMinTab, kMaxTab);
    return m;
}

// Paints one tab at x and records it; x advances past it. A tab that does not fit before `right` is skipped.
void PaintTab(const TabInfo& tab, bool selected, bool hot, double& x, double right, std::vector<TabRect>& out) {
    const TabMetrics m = Measure(tab, selected);
    double width = m.width;
    // Only the selected tab shrinks to the space left, and not below kMinTab. With 150 points left
    // a natural 180 becomes 150; with 60 left it becomes 76 and is skipped below.
    if (selected) width = std::min(width, std::max(right - x, kMinTab));
    // x stays put on a skip, so a narrower tab later in the list can still take the space.
    if (x + width > right) return;
    const Rect rect{x, kTabTop, x + width, kTabBottom};
    if (selected) {
        FrameRoundRectAA(rect, 6, P()[kSurface], P()[kBorder]);
    } else if (hot) {
        FillRoundRectAA(rect, 6, P()[kHover]);
    }
    double textLeft = x + 14;
    if (tab.connected) {
        DrawGlowDot(x + 17, kTabMiddle, 3, P()[kSuccess], true);
        textLeft = x + 29;
    }
    DrawTrackedText({textLeft, kTabTop, rect.right - 14 - m.close, kTabBottom}, m.title, m.role,
                    P()[selected ? kText : kTextMuted], 0, kTextVCenter);
    Rect closeRect{};
    if (tab.closable) {
        // A 16-point square centred on the tab's middle line; the title ends 6 points before it.
        closeRect = {rect.right - 30, 15, rect.right - 14, 31};
        DrawLine(closeRect, "\xE2\x9C\x95", FontRole::Small, P()[kTextMuted], kTextCenter | kTextVCenter);
    }
    out.push_back({tab.id, rect, closeRect, tab.closable});
    x += width + kTabGap;
}

}  // namespace

std::string ConnectedTimeSuffix(std::uint64_t seconds) {
    // Two digits are a minimum, not a limit: 3725 seconds give 62:05, and 6000 give 100:00.
    return fmt::format(" \xC2\xB7 {:02}:{:02}", seconds / 60, seconds % 60);
}

void DrawTabStripBackground(double width) {
    FillSolid({0, 0, width, TabStripHeight()}, P()[kBg]);
    FillSolid({0, TabStripHeight() - 1, width, TabStripHeight()}, P()[kDivider]);
}

std::vector<TabRect> DrawTabStrip(double width, const std::vector<TabInfo>& tabs, std::uint64_t activeTabId,
                                  std::uint64_t hotTabId, double badgeReserve, bool signedIn,
                                  std::string_view accountLabel) {
    DrawTabStripBackground(width);
    // Id 0 stands for the dashboard, so a session tab needs a non-zero id to count as active.
    const bool onDashboard = activeTabId == 0;
    // Reconnect is the leftmost session button. When the group is collapsed its rect has no width
    // but still marks the menu button's left edge, so this limit holds either way.
    const double edge = onDashboard ? LoginButtonRect(width, signedIn, accountLabel).left
                                    : SessionReconnectRect(width, signedIn, accountLabel).left;
    const double right = edge - 12 - badgeReserve;

    double x = TrafficLightInset();
    if (const platform::ui::Image* mark = LoadBrandMark();
        mark != nullptr && (onDashboard || width >= 1100) && right >= 207) {
        if (platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext()) {
            platform::ui::DrawImage(*context, *mark, {x, 9, 28, 28});
        }
        // Outside a drawing pass only the image is skipped; x still advances, so the returned
        // rectangles do not shift.
        x += 37;
    }

    const double w1 = MeasureTextWidth("Vorlyn", FontRole::Title);
    const double w2 = MeasureTextWidth("Remote", FontRole::Title);
    const double s1 = MeasureTextWidth(kSloganFirst, FontRole::Small);
    const double s2 = MeasureTextWidth(kSloganSecond, FontRole::Small);
    // The 96 points kept after the wordmark equal the 20-point gap below plus one tab at kMinTab.
    if ((width >= 1250 || onDashboard) && x + w1 + 4 + w2 + 96 <= right) {
        DrawTrackedText({x, 0, x + w1, TabStripHeight()}, "Vorlyn", FontRole::Title, P()[kText], 0, kTextVCenter);
        x += w1 + 4;
        DrawTrackedText({x, 0, x + w2, TabStripHeight()}, "Remote", FontRole::Title, P()[kAccent], 0, kTextVCenter);
        x += w2;
    }

    // The room for all tabs at natural width plus the "+" button: tabs of 165 and 100 need 35 +
    // 168 + 103 = 306. The slogan appears only if this still fits after it.
    double need = kPlusWidth;
    for (const TabInfo& tab : tabs) need += Measure(tab, tab.id == activeTabId).width + kTabGap;
    if (x + 28 + s1 + s2 + 22 + need <= right) {
        FillSolid({x + 14, TabStripHeight() * 0.3, x + 15, TabStripHeight() * 0.7}, P()[kBorder]);
        x += 28;
        DrawTrackedText({x, 0, x + s1, TabStripHeight()}, kSloganFirst, FontRole::Small, P()[kTextDim], 0,
                        kTextVCenter);
        x += s1;
        DrawTrackedText({x, 0, x + s2, TabStripHeight()}, kSloganSecond, FontRole::Small, P()[kAccent], 0,
                        kTextVCenter);
        x += s2 + 22;
    } else {
        x += 20;
    }

    std::vector<TabRect> rects;
    rects.reserve(tabs.size() + 1);
    // When the tabs overflow, the selected one is painted first so that the others can't use up
    // its space. It then also comes first in the result, whatever its place in tabs, and the
    // second loop passes over it to avoid painting it twice.
    const bool selectedFirst = x + need > right && !onDashboard;
    if (selectedFirst) {
        for (const TabInfo& tab : tabs) {
            if (tab.id == activeTabId) PaintTab(tab, true, tab.id == hotTabId, x, right, rects);
        }
    }
    for (const TabInfo& tab : tabs) {
        if (selectedFirst && tab.id == activeTabId) continue;
        PaintTab(tab, tab.id == activeTabId, tab.id == hotTabId, x, right, rects);
    }

    // Tested on its own, so after an overflow the button still appears if skipped tabs left 35
    // points free.
    if (x + kPlusWidth <= right) {
        const Rect plus{x, kTabTop, x + kPlusWidth, kTabBottom};
        const bool hot = hotTabId == kNewTabId;
        if (hot) FillRoundRectAA(plus, 6, P()[kHover]);
        DrawLine(plus, "+", FontRole::Heading, P()[hot ? kText : kTextMuted], kTextCenter | kTextVCenter);
        rects.push_back({kNewTabId, plus, {}, false});
    }
    return rects;
}

}  // namespace vorlyn::ui
