/*
 * Picks the unit by threshold and drops the remainder: 119 gives "1 min", 3725 gives "1 h 02".
 */
#include "app/ui/format_duration.h"

#include <fmt/format.h>

namespace vorlyn::ui {

std::string FormatDuration(std::uint32_t seconds) {
    if (seconds == 0) return {};
    if (seconds < 60) return fmt::format("{} s", seconds);
    if (seconds < 3600) return fmt::format("{} min", seconds / 60);
    return fmt::format("{} h {:02}", seconds / 3600, (seconds % 3600) / 60);
}

}  // namespace vorlyn::ui
