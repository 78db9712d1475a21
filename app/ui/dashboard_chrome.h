#pragma once

// The fixed frame of the selected pane: its background, cards, captions and fixed texts, the empty-list messages
// and the meeting code. The controls inside the panes are painted afterwards by the root view.

#include <string>
#include <string_view>

#include "app/ui/dashboard_layout.h"
#include "app/ui/theme.h"

namespace vorlyn::ui {

// The product web site's domain at the end of the version line.
inline constexpr std::string_view kProductDomain = "vorlyn-remote.example";

// "Version 2.50.58 (Build 558)  •  vorlyn-remote.example"
std::string VersionLineText();

void DrawDashboardChrome(const DashboardLayout& layout, Pane pane, int historyCount, std::string_view deviceId,
                         bool meetingActive, int savedDeviceCount);

}  // namespace vorlyn::ui
