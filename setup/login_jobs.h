#pragma once

// The per-user host unit that may have started another copy, stopped before that copy is asked to quit so
// that systemd does not start it again.

#include <sys/types.h>

#include <string_view>

namespace vorlyn::installer {

inline constexpr std::string_view kHostUnit = "com.vorlyn.remote.host.service";

// Whether a /proc/PID/cgroup text places the process in kHostUnit (a path component of any line).
bool StartedByHostUnit(std::string_view cgroups);

// Stops kHostUnit with "systemctl --user stop" (at most 3 s, then the systemctl is killed) when it started
// `pid`; true when it did not, or when the stop succeeded.
bool StopLoginJobForProcess(pid_t pid);

}  // namespace vorlyn::installer
