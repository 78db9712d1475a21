#pragma once

// Running a system tool by its absolute path with an argument vector (never a shell) and a clean environment,
// and waiting for it.

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "foundation/error.h"

namespace vorlyn::installer {

struct ProgramResult {
    int exitCode = -1;   // -1 when a signal ended it
    std::string output;  // its standard output, when asked for
};

// Runs `path` with `argv` (argv[0] included): standard input on /dev/null, standard error shared with this
// process, no other descriptor, default signals, and only PATH, LC_ALL=C and DEBIAN_FRONTEND=noninteractive in
// its environment. With `maxOutput` 0 its standard output goes to this process's standard error; otherwise it
// is kept, and output longer than `maxOutput` fails the run. Fails when the program cannot be started.
std::expected<ProgramResult, common::Error> RunProgram(const std::string& path, const std::vector<std::string>& argv,
                                                       std::size_t maxOutput);

}  // namespace vorlyn::installer
