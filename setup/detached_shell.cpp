/*
 * Starts a detached shell on a script; the "--" becomes $0, which leaves $1 for the first of the
 * caller's arguments.
 */
#include "setup/detached_shell.h"

#include "platform/detached_process.h"

namespace vorlyn::lifecycle {

bool LaunchDetachedShell(const std::string& script, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/bin/sh", "-c", script, "--"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return platform::SpawnDetached("/bin/sh", argv).has_value();
}

}  // namespace vorlyn::lifecycle
