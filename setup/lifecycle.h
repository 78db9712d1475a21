#pragma once

// One ordinary copy of the application per user: a newer build takes over from an older one, a copy that
// ranks after the running one hands its start over and ends; and the one-way start of termination with its
// watchdog.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "setup/instance_channel.h"

namespace vorlyn::lifecycle {

inline constexpr std::chrono::milliseconds kQuitWatchdogLimit{8000};
inline constexpr std::chrono::milliseconds kElectionDeadline{10000};
inline constexpr std::chrono::milliseconds kPoliteQuitLimit{4000};
inline constexpr std::chrono::milliseconds kForcedQuitLimit{2000};
inline constexpr int kForcedQuitExitCode = 70;

struct Election {
    std::filesystem::path lockFile;    // "app-instance.lock" of the user's application-support folder
    std::filesystem::path socketPath;  // InstanceSocketPath(); empty without a runtime folder (nothing handed over)
    std::chrono::milliseconds deadline = kElectionDeadline;
    // What a copy that ranks before this one is sent.
    InstanceMessage handOver;
};

// The election with the user's own folders and `handOver`; nullopt without an application-support folder.
std::optional<Election> DefaultElection(InstanceMessage handOver = {});

// True when this process is now the single primary copy: it holds the lock (for the rest of its life) and
// has retired every older copy. False when it must exit: a copy that ranks before it was handed the start,
// or it could not take over (the user is told in an alert, or the log without a display).
bool BecomePrimary(std::uint32_t build);
bool BecomePrimary(std::uint32_t build, const Election& election);

// Retires older copies now and every 2 s on the main queue until termination begins.
void WatchForOlderCopies();
// Once elected: retires every copy of a lower build (failures are left for the next pass).
void RemoveOlderCopies();

// The first call marks termination, stops the watching and starts a detached watchdog: if the process still
// runs `limit` later, it writes "[LIFECYCLE] Quit cleanup exceeded 8 seconds; exiting." to standard error
// and the core log and ends the process at once with `exitCode`'s value, or kForcedQuitExitCode when that
// is 0. Later calls do nothing.
void BeginTermination(std::function<int()> exitCode, std::chrono::milliseconds limit = kQuitWatchdogLimit);
// True once BeginTermination ran.
bool Terminating();

}  // namespace vorlyn::lifecycle
