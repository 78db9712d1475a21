#pragma once

// A process's start time (clock ticks after boot, field 22 of /proc/PID/stat): with the pid, what tells
// one process from a later one that got the same pid.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlyn::platform::systemd {

// The start time in the text of a stat file; none when the text is not one. The command name (field 2)
// is the process's own choice and may hold spaces and parentheses, so the fields after it are counted
// from the last ')'.
std::optional<std::uint64_t> ParseProcessStartTime(std::string_view stat);

// The start time of the running process `pid`; none when it is gone or unreadable.
std::optional<std::uint64_t> ProcessStartTime(pid_t pid);

}  // namespace vorlyn::platform::systemd
