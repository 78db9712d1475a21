#pragma once

// Recovery of a viewer session whose link went: the session stays registered with its socket closed, its tab
// stays under a recovery overlay, and a record dials the same target again through the ordinary connect path. A
// lost link reconnects by itself (after 1 s, 3 s, 5 s, 10 s, 15 s, then every 30 s, for at most 180 s); a close the
// host announced waits for "Reconnect". Once a new session to the target is accepted, the old tab closes. The same
// record in restart mode waits for a remotely restarted PC. Everything here runs on the main thread; a 0.5 s tick on
// the main queue drives the records while any exists.

#include <cstdint>
#include <functional>
#include <string>

#include "viewer/recovery_record.h"

namespace vorlyn {

// Starts recovery of a registered session; reason 0 means the link was lost, any other is the host's close reason.
void BeginViewerRecovery(std::uint64_t session, std::uint32_t reason);
// Ends recovery: the record, its overlay, the old session (closed when its socket is still open) and its tab go.
void EndViewerRecovery(std::uint64_t session);
bool ViewerRecoveryActive(std::uint64_t session);
// An overlay button: 0 the primary, 1 the secondary.
void PressRecoveryButton(std::uint64_t session, int button);

// Restart mode: the host confirmed the restart of `session`'s PC; waits for it with `credential`.
void BeginRestartWait(std::uint64_t session, const std::string& target, const SecretText& credential);

// One tick of every record, in ascending id order; what the 0.5 s tick runs.
void TickViewerRecoveries();

// A copy of the record, for the overlay's owner and tests; false when there is none.
bool CopyViewerRecovery(std::uint64_t session, Recovery& out);

// Where time and dials come from; the defaults are the steady clock and DialTarget on a detached thread. An empty
// function restores the default. Main thread, before recoveries run.
void SetRecoveryClock(std::function<RecoveryClock::time_point()> clock);
void SetRecoveryDialer(std::function<void(const std::string& target)> dial);

}  // namespace vorlyn
