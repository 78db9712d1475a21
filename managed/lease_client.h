#pragma once

// Taking and ending the host lease that the privileged service grants the application. No service
// grants leases in this build: a claim goes ahead without one (the application then runs as on a
// machine without the service), nothing ends it, and the exit code it leaves stays 0.

#include <cstdint>
#include <functional>

namespace vorlyn::machineclient {

// Takes the host lease; 0 when the application may go on, otherwise the service's code. `onLost`
// (may be empty) runs on the main queue when a held lease ends.
int Claim(bool background, std::function<void()> onLost);

// True while a lease is held and the service enabled background hosting.
bool BackgroundEnabled();
// From the lease reply: a background host shows its dashboard window. True without a lease.
bool ShowDashboardAtLogin();
// True when the lease ended because the console session changed.
bool SessionTransition();
// The exit code the end of the lease leaves: 0 while it runs and after an orderly end.
std::int32_t ExitStatus();
// With a lease held: the heartbeat starts reporting the host engine's readiness.
void StartMonitoring();
// Stops the heartbeat and releases a held lease.
void Stop();

// For tests of the application's termination: the exit code a lease that ended would leave.
void SetExitStatusForTesting(std::int32_t code);

}  // namespace vorlyn::machineclient
