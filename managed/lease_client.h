#pragma once

// Taking, keeping and ending the host lease that the privileged service grants the application on an
// installed system: the claim hands over the machine's device key, password salt and verifier and the
// background setting; a heartbeat thread pulses every 2 s with what the host can do and takes the fresh
// credentials from each answer.

#include <chrono>
#include <cstdint>
#include <functional>

namespace vorlyn::machineclient {

// A background claim tries again after kClaimRetryDelay while the service answers anything but 0, 77 or 78,
// at most kClaimAttempts times in all.
inline constexpr int kClaimAttempts = 60;
inline constexpr std::chrono::milliseconds kClaimRetryDelay{5000};

// Takes the host lease and starts the heartbeat. 0 on success; otherwise the service's code, 65 for an
// answer that is not a usable grant, 75 when the heartbeat cannot start. `onLost` (may be empty) runs on the
// main queue when the lease is lost; when it is empty the application is asked to end instead.
int Claim(bool background, std::function<void()> onLost);

// True while a lease is held and the service's record has background hosting on.
bool BackgroundEnabled();
// The record's UI mode is "visible": a background host shows its dashboard window.
bool ShowDashboardAtLogin();
// True when the lease ended because the console session changed.
bool SessionTransition();
// The exit code the end of the lease leaves: 0 while it runs and after an orderly end.
std::int32_t ExitStatus();
// With a lease held: pulses report the host engine's real capabilities from now on.
void StartMonitoring();
// Ends the heartbeat (within about 100 ms plus a pulse in flight) and releases a held lease.
void Stop();

}  // namespace vorlyn::machineclient
