#include "platform/system_monitor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "platform/detached_process.h"

namespace vorlyn::platform {

namespace {

constexpr std::array<std::string_view, 4> kMonitors = {"gnome-system-monitor", "plasma-systemmonitor",
                                                       "xfce4-taskmanager", "lxtask"};
constexpr std::array<std::string_view, 5> kTerminals = {"x-terminal-emulator", "gnome-terminal", "konsole",
                                                        "xfce4-terminal", "xterm"};
// PATH values longer than this are not searched.
constexpr std::size_t kMaxSearchPath = 64 * 1024;

// The first executable regular file called `name` in a directory of `searchPath`; relative directories
// (an empty entry is the current folder) are skipped.
std::optional<std::string> FindExecutable(std::string_view searchPath, std::string_view name) {
    while (!searchPath.empty()) {
        const std::size_t colon = searchPath.find(':');
        const std::string_view dir = searchPath.substr(0, colon);
        searchPath = colon == std::string_view::npos ? std::string_view() : searchPath.substr(colon + 1);
        if (dir.empty() || dir.front() != '/') continue;
        std::string candidate(dir);
        if (candidate.back() != '/') candidate += '/';
        candidate += name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ProgramStart> FindSystemMonitor(std::string_view searchPath) {
    if (searchPath.size() > kMaxSearchPath) return std::nullopt;
    for (const std::string_view monitor : kMonitors) {
        if (auto path = FindExecutable(searchPath, monitor)) return ProgramStart{*path, {std::string(monitor)}};
    }
    if (!FindExecutable(searchPath, "top")) return std::nullopt;
    for (const std::string_view terminal : kTerminals) {
        if (auto path = FindExecutable(searchPath, terminal)) {
            return ProgramStart{*path, {std::string(terminal), "-e", "top"}};
        }
    }
    return std::nullopt;
}

std::expected<ProgramStart, int> StartSystemMonitor() {
    if (::geteuid() == 0) return std::unexpected(EPERM);
    const char* searchPath = std::getenv("PATH");
    std::optional<ProgramStart> start = FindSystemMonitor(searchPath != nullptr ? searchPath : "");
    if (!start) return std::unexpected(ENOENT);
    if (auto started = SpawnDetached(start->path, start->argv); !started) return std::unexpected(started.error());
    return *start;
}

}  // namespace vorlyn::platform
