#pragma once

// One row of the dashboard's lists (54 points high): a card with a status dot, a title line, a detail line and a
// small edit box at the right end. The row list prepares the texts; these only draw.

#include <cstdint>
#include <string_view>

#include "app/ui/primitives.h"

namespace vorlyn::ui {

// A row of the connection history. A null outcome label counts as empty; a duration of 0 draws none.
void DrawHistoryRow(const Rect& rect, bool selected, std::string_view when, std::string_view target,
                    std::string_view alias, const char* outcomeLabel, PackedColor outcomeColor,
                    std::uint32_t durationSeconds);

// A row of the saved devices.
void DrawDeviceRow(const Rect& rect, bool selected, std::string_view alias, std::string_view deviceId,
                   std::string_view detail, std::string_view lastSeen, bool online);

}  // namespace vorlyn::ui
