/*
 * Finds the dashboard by polling the X server in two stages, first for the window and then for a
 * painted strip in its pixels. The offset measured in the second stage feeds both the layout's
 * height and every later click, so clicks rely on the window staying where it was found.
 */
#include "tests/e2e/dashboard_window.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "app/ui/tab_strip_layout.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// From a column of the window's pixels where the dashboard's strip draws nothing: the strip's bottom rule is the
// first row at or below its height that differs from the row above. None when there is no such row.
std::optional<int> RootViewTop(const std::vector<std::uint8_t>& columnBgra) {
    const auto pixel = [&columnBgra](std::size_t y) {
        return std::uint32_t{columnBgra[y * 4]} | std::uint32_t{columnBgra[y * 4 + 1]} << 8 |
               std::uint32_t{columnBgra[y * 4 + 2]} << 16;
    };
    // With a strip 40 high the rule is row 39 of the root view, so a first change at row 63 means
    // the view starts at 24. The menu bar's own lower edge must lie above this row, or it would be
    // taken for the rule.
    const std::size_t rule = static_cast<std::size_t>(ui::TabStripHeight()) - 1;
    for (std::size_t y = rule; y < columnBgra.size() / 4; ++y) {
        if (pixel(y) != pixel(y - 1)) return static_cast<int>(y - rule);
    }
    return std::nullopt;
}

}  // namespace

void DashboardWindow::Click(_XDisplay* connection, const ui::Rect& rect) const {
    // Layout rectangles are relative to the root view, so only y needs `top` added.
    test::Click(connection, window.x + static_cast<int>((rect.left + rect.right) / 2),
                window.y + top + static_cast<int>((rect.top + rect.bottom) / 2));
}

std::expected<DashboardWindow, std::string> WaitForDashboard(X11TestScreen& screen) {
    std::optional<WindowPlace> window;
    for (const auto deadline = Clock::now() + 10s; !window && Clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
        window = FindTopLevelWindow(screen.connection(), "VorlYn-Remote");
    }
    if (!window) return std::unexpected("no window \"VorlYn-Remote\"");
    std::optional<int> top;
    for (const auto deadline = Clock::now() + 10s; !top && Clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
        // An empty or still unpainted column yields no value and is read again.
        top = RootViewTop(screen.ReadBgra(window->x + 600, window->y, 1, 100));
    }
    if (!top) return std::unexpected("the dashboard was not painted");
    return DashboardWindow{*window, *top,
                           ui::ComputeDashboardForTitleWidth(window->width, window->height - *top, 0, false, 0)};
}

std::string IdDigits(std::string grouped) {
    std::erase(grouped, ' ');
    return grouped;
}

}  // namespace vorlyn::test
