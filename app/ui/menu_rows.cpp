/*
 * Stacks a fixed table of panes down the column, first choosing the spacing and then one row
 * height to suit the room above menuRowsBottom.
 */
#include "app/ui/menu_rows.h"

#include <algorithm>
#include <array>

namespace vorlyn::ui {

namespace {

struct Entry {
    Pane pane;
    const char* title;
    const char* section;
};

constexpr std::array<Entry, 9> kEntries{{
    {Pane::Remote, "Remote", nullptr},
    {Pane::Calls, "Calls", nullptr},
    {Pane::Meetings, "Meetings", nullptr},
    {Pane::Company, "Company", "WORKSPACE"},
    {Pane::Devices, "Devices", nullptr},
    {Pane::History, "History", nullptr},
    {Pane::Activity, "Activity", nullptr},
    {Pane::Settings, "Settings", "SETUP"},
    {Pane::Permissions, "Permissions", nullptr},
}};

// The room at which the wide spacing just holds nine rows of 34: 9 * 34 + 2 * 30 + 8 * 5 = 406.
constexpr double kCompactBelow = 406;

}  // namespace

std::vector<MenuRow> ComputeMenuRows(const DashboardLayout& layout) {
    const double left = layout.menuColumn.left + 10;
    const double right = layout.menuColumn.right - 10;
    double cursor = layout.menuColumn.top + 14;
    const double avail = (layout.menuRowsBottom - 10) - cursor;
    const bool compact = avail < kCompactBelow;
    const double captionHeight = compact ? 22 : 30;
    const double gap = compact ? 1 : 5;
    // The 9, 2 and 8 are the table's rows, captions and gaps, so they must change with it. In
    // compact spacing 232 points give (232 - 44 - 8) / 9 = 20; with less room the height stays at
    // 20 and the rows run past the limit.
    const double rowHeight = std::clamp((avail - 2 * captionHeight - 8 * gap) / 9, 20.0, 34.0);

    std::vector<MenuRow> rows;
    rows.reserve(kEntries.size());
    for (const Entry& entry : kEntries) {
        if (entry.section != nullptr) cursor += captionHeight;
        rows.push_back({entry.pane, {left, cursor, right, cursor + rowHeight}, entry.title, entry.section});
        cursor += rowHeight + gap;
    }
    return rows;
}

}  // namespace vorlyn::ui
