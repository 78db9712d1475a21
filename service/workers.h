#pragma once

// The service's two worker threads' bodies. Each returns within a second of RequestStop.

#include <chrono>
#include <cstdint>

#include "service/service_state.h"

namespace vorlyn::service {

// Sets stopRequested and wakes the workers.
void RequestStop(ServiceState& state);

// How long after a "retry" answered with `code` the next one runs.
std::chrono::seconds RetryDelay(std::int32_t code);

// Runs "retry" at once and then again after RetryDelay of each answer, until stopped.
void RunRetries(ServiceState& state);

// Holds a sleep inhibitor while the controller wants the machine kept awake, looked at every second;
// keepAwakeActive says whether one is held. The inhibitor is released when the loop ends.
void RunKeepAwake(ServiceState& state);

}  // namespace vorlyn::service
