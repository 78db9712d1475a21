#pragma once

// Day labels and the divider lines that both chat sides put between the days of a conversation. Days are
// local calendar dates, so "Yesterday" holds on days of 23 or 25 hours too.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "calls/supportchat/chat_line.h"

namespace vorlyn::supportchat {

// "Today", "Yesterday", "5 March", or "5 March 2024" for another year, for a time in ms since 1970 seen at
// `nowMs` in the local time zone.
std::string DayLabel(std::uint64_t ms, std::uint64_t nowMs);
std::string DayLabel(std::uint64_t ms);

// The lines with a divider line (no sender, the label as text, the next line's id, `divider` 1) before the
// first line of each day.
std::vector<Line> WithDayDividers(std::span<const Line> lines, std::uint64_t nowMs);
std::vector<Line> WithDayDividers(std::span<const Line> lines);

}  // namespace vorlyn::supportchat
