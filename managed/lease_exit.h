#pragma once

// How a lease answer that is not 0 turns into the process's exit code.

#include "managed/control/envelope.h"

namespace vorlyn::macstartup {

// True for 77 {"error":"host_session_changed"}: the console session changed under the host.
bool IsSessionTransition(const machine::Reply& reply);

// 0 for the expected endings (session changed, host disabled or revoked, background hosting not ready),
// 75 for everything else.
int LeaseFailureExit(const machine::Reply& reply);

}  // namespace vorlyn::macstartup
