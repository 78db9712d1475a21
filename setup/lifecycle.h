#pragma once

// One running copy per user, and the one-way start of termination with its watchdog.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace vorlyn::lifecycle {

inline constexpr std::chrono::milliseconds kQuitWatchdogLimit{8000};

// Single-instance election over "app-instance.lock" in the user's application-support folder: the
// process that holds the lock (for the rest of its life) goes on; true for it, false for a second copy
// of the same user. Without a usable folder there is nothing to elect over and the process goes on.
bool BecomePrimary(std::uint32_t buildNumber);
// The same over a lock file of the caller's choice.
bool BecomePrimaryAt(const std::filesystem::path& lockFile, std::uint32_t buildNumber);

// Retires older copies while the application runs. Copies of this build never replace each other
// (the election already keeps one), so there is nothing to watch.
void WatchForOlderCopies();

// The first call marks termination and starts a detached watchdog: if the process still runs `limit`
// later, it writes "[LIFECYCLE] Quit cleanup exceeded 8 seconds; exiting.\n" to standard error and
// ends the process at once with the code `exitCode` gives then. Later calls do nothing.
void BeginTermination(std::function<int()> exitCode, std::chrono::milliseconds limit = kQuitWatchdogLimit);
// True once BeginTermination ran.
bool Terminating();

}  // namespace vorlyn::lifecycle
