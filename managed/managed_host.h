#pragma once

// The per-user managed host: the enrollment state and access policy kept for the logged-in user, turned
// into the run-time access block and a status text, and the `--managed-host` command line for scripts run
// in the user's session. It never talks to the account server.

#include <functional>
#include <optional>
#include <string>

#include "managed/enrollment/state.h"

namespace vorlyn::managedhost {

// This installation's identity as the command line reports it.
struct Identity {
    std::string deviceId;     // nine decimal digits
    std::string fingerprint;  // 64 lower-case hexadecimal characters
};

// What the managed host needs from the layers above it, installed by the application before RunCommand.
// An empty member counts as "not granted", "no identity" or "refused".
struct Hooks {
    // Whether the screen can be captured, without asking the user.
    std::function<bool()> screenCapture;
    // Whether synthetic input can be injected.
    std::function<bool()> accessibility;
    // Loads (or makes) the device identity without user interaction; none when it cannot be had.
    std::function<std::optional<Identity>()> identity;
    // Sets the unattended-access password (a non-empty text); true when it is in force.
    std::function<bool(const std::string& password)> setPassword;
};

void InstallHooks(Hooks hooks);
Hooks InstalledHooks();

// Started at launch when no service lease is held: loads and publishes the stored state once (blocking
// access when the lock is held elsewhere) and starts the worker that republishes it every second. Not
// again before Stop.
void Start(const std::string& deviceId, const std::string& fingerprint);
// Ends and joins the worker; returns at once when Start never ran.
void Stop();

// The status line of the command line: the published enrollment status, the access block and this user.
std::string SafeStatus();

// Under the lock, the stored state (or its absence) and whether access is blocked, for the move into the
// machine record. False, touching neither, when the lock is busy or the stored items are unreadable.
bool ExportForMachineMigration(std::optional<enrollment::State>& state, bool& blocked);

// The `--managed-host` command line: its exit code, or -1 when argv[1] is not "--managed-host".
int RunCommand(int argc, char** argv);

}  // namespace vorlyn::managedhost
