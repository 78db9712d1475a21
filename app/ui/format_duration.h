#pragma once

#include <cstdint>
#include <string>

namespace vorlyn::ui {

// A short duration: "" for 0, "45 s" below a minute, "2 min" below an hour, else "1 h 02"
// (hours and two-digit minutes; seconds dropped). Device IDs are grouped by GroupId in
// app/prompt/group_id.h.
std::string FormatDuration(std::uint32_t seconds);

}  // namespace vorlyn::ui
