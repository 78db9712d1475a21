#pragma once

namespace vorlyn::app {

// Gives the host-lease client what it reads from above its layer: the process's device identity, the host's
// capabilities for its pulses, and the application's termination. Called once at start-up, before a claim.
void InstallLeaseHooks();

}  // namespace vorlyn::app
