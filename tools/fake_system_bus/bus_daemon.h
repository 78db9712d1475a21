#pragma once

// A private dbus-daemon listening in the fake's folder, open to every user.

#include <sys/types.h>

#include <filesystem>

namespace vorlyn::fakebus {

// Writes the daemon's configuration into `folder` and starts it (ended with SIGTERM when this process
// dies); its pid, or -1. Its own messages go to dbus-daemon.log in the folder.
pid_t StartBusDaemon(const std::filesystem::path& folder);

// Ends the daemon and reaps it.
void StopBusDaemon(pid_t pid);

}  // namespace vorlyn::fakebus
