#pragma once

// The service's two worker threads' bodies. Each returns within a second of RequestStop.

#include "service/service_state.h"

namespace vorlyn::service {

// Sets stopRequested and wakes the workers.
void RequestStop(ServiceState& state);

// Runs "retry" at once and then again 60 s after an answer of 0, 120 s after 75 and 300 s after any other
// code, until stopped.
void RunRetries(ServiceState& state);

// Holds a sleep inhibitor while the controller wants the machine kept awake, looked at every second;
// keepAwakeActive says whether one is held. The inhibitor is released when the loop ends.
void RunKeepAwake(ServiceState& state);

}  // namespace vorlyn::service
