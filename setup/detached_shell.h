#pragma once

// Work that must run after this process has quit: a shell script started outside this process's group.

#include <string>
#include <vector>

namespace vorlyn::lifecycle {

// Runs "/bin/sh -c script -- arguments..." so that the script sees the arguments unchanged as "$1", "$2"...;
// in a session and process group of its own, standard input, output and error on /dev/null, no other
// descriptor of this process, and nothing waits for it. True when the shell was started.
bool LaunchDetachedShell(const std::string& script, const std::vector<std::string>& arguments);

}  // namespace vorlyn::lifecycle
