#pragma once

// A process's start time (clock ticks after boot, field 22 of /proc/PID/stat): with the pid, what tells
// one process from a later one that got the same pid.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace vorlyn::platform::systemd {

// The start time of the running process `pid`; none when it is gone or unreadable.
std::optional<std::uint64_t> ProcessStartTime(pid_t pid);

}  // namespace vorlyn::platform::systemd
