#pragma once

// Running copies of the application as /proc shows them: described, compared with an earlier description,
// asked to quit and forced through a pidfd, so that a reused pid is never taken for the copy described.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/process_inspection.h"
#include "setup/copy_identity.h"

namespace vorlyn::lifecycle {

// The executable's file name and whether it was deleted, from a /proc/PID/exe target.
struct ExecutableName {
    std::filesystem::path path;  // " (deleted)" removed
    bool deleted = false;
};
ExecutableName SplitExecutable(std::string_view target);

// The system's boot time in microseconds since the epoch (btime of /proc/stat); nullopt when unreadable.
std::optional<std::uint64_t> BootTimeMicros();

// The process's start in microseconds since the epoch, equal on every read for the same process.
std::optional<std::uint64_t> StartMicros(const platform::PinnedProcess& process);

// The description of a pinned process: empty unless it runs under this process's real uid, is a copy of the
// application (not one running the setup window) and its start is readable. `lockRecord`, when it names this
// very process with a build, replaces the build read beside its executable.
Instance Describe(const platform::PinnedProcess& process, pid_t pid, const std::optional<Instance>& lockRecord);

// Whether the pinned process still runs and is the one `instance` describes (uid, start and family).
bool SameProcess(const platform::PinnedProcess& process, const Instance& instance);

// Every pid /proc lists now.
std::vector<pid_t> RunningPids();

}  // namespace vorlyn::lifecycle
