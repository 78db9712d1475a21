#pragma once

#include <string>

namespace vorlyn::managedhost {

// The `--managed-host` command line: when the first argument is exactly "--managed-host" it runs and
// returns its exit code (0 or more), otherwise -1 at once without side effects. No managed host is
// built yet: it prints the service's unavailable reply as one JSON line and returns its code.
int RunCommand(int argc, char** argv);

// The per-user managed host, started at launch without a service lease. Not enrolled anywhere yet:
// Start logs that nothing is managed and Stop does nothing.
void Start(const std::string& deviceId, const std::string& fingerprint);
void Stop();

}  // namespace vorlyn::managedhost
