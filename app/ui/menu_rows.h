#pragma once

// The rows of the navigation column, top to bottom, fitted to the column's height.

#include <vector>

#include "app/ui/dashboard_layout.h"
#include "app/ui/theme.h"

namespace vorlyn::ui {

struct MenuRow {
    Pane pane = Pane::Remote;
    Rect rect;
    const char* title = "";
    const char* section = nullptr;  // a caption drawn above the row, or none
};

std::vector<MenuRow> ComputeMenuRows(const DashboardLayout& layout);

}  // namespace vorlyn::ui
