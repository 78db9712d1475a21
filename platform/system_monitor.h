#pragma once

// The desktop's system monitor: the program that shows what runs on this computer.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::platform {

struct ProgramStart {
    std::string path;               // the executable found
    std::vector<std::string> argv;  // argv[0] is the program's name
};

// The first of the desktop monitors found on `searchPath` (a PATH value), else a terminal running top; nullopt
// when neither is there.
std::optional<ProgramStart> FindSystemMonitor(std::string_view searchPath);

// Starts the system monitor found on this process's PATH, detached. Returns what was started, or the errno of
// the failure (ENOENT when nothing is installed, EPERM for root: the host never opens programs as root).
std::expected<ProgramStart, int> StartSystemMonitor();

}  // namespace vorlyn::platform
