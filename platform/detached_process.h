#pragma once

// Starting a program that outlives this process and is no child of it.

#include <expected>
#include <string>
#include <vector>

namespace vorlyn::platform {

// Runs the program at `path` with `argv` (no shell) in a session of its own: standard input, output and error
// on /dev/null, no other descriptor of this process, default signal handling, and reparented at once so that
// it never becomes a zombie here. Returns the errno of a failed start (exec errors included).
std::expected<void, int> SpawnDetached(const std::string& path, const std::vector<std::string>& argv);

}  // namespace vorlyn::platform
