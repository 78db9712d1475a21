#pragma once

// Start at login as this user's autostart entry, and keeping that entry pointed at the running copy.
// Older installations left nothing else behind on this platform (no login jobs, no renamed copies).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vorlyn::installer {

// The running executable (/proc/self/exe); none when it cannot be read.
std::optional<std::filesystem::path> RunningExecutable();

// 1 when the application runs as the machine service's host or has an autostart entry (on or turned off by
// the desktop), else 0.
int DetectExecutionMode();

// Turns start at login on: writes the entry that starts the running executable. The error is a text for the
// user.
std::expected<void, std::string> RunInstall();
// Turns start at login off: removes the entry.
std::expected<void, std::string> RunUninstall();

// When an autostart entry starts another executable than the running one, rewrites it to start this one
// (an entry the desktop turned off is left as the user set it). This build never relaunches itself: false.
bool RepointInstallIfMoved();
// Installations of this build never carried another name: false.
bool MigrateLegacyBundleName();

}  // namespace vorlyn::installer
