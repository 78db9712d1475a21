#pragma once

// What a workload costs: the CPU time a process and its descendants used, and the bytes a network interface sent,
// read from /proc.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vorlyn::sessionbench {

// User and system CPU seconds of `pid` and every process below it so far; none when `pid` is gone.
std::optional<double> ProcessTreeCpuSeconds(pid_t pid);

// Bytes interface `link` has sent, as seen from the network namespace `pid` lives in; none when it has no such
// interface.
std::optional<std::uint64_t> LinkTxBytes(pid_t pid, const std::string& link);

// One line of /proc/PID/stat: the parent and the CPU ticks, none when the line does not have them.
struct StatLine {
    pid_t parent = 0;
    std::uint64_t ticks = 0;  // utime + stime
};
std::optional<StatLine> ParseStatLine(const std::string& line);

// The sent bytes of `link` in the text of /proc/PID/net/dev; none when the interface is not listed.
std::optional<std::uint64_t> ParseNetDevTx(const std::string& text, const std::string& link);

}  // namespace vorlyn::sessionbench
