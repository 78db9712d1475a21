#pragma once

#include <sys/types.h>

#include <chrono>

#include "managed/control/envelope.h"
#include "service/service_state.h"

namespace vorlyn::service {

// Who sent a request, as the connection established it.
struct Caller {
    uid_t uid = 0;
    pid_t pid = 0;
    std::chrono::nanoseconds connectedAt{};
    // For a caller other than root: it passed as the installed application (false: as the service
    // executable). A root caller is checked only when it asks for a lease action.
    bool application = false;
};

// Answers one well-formed request: the lease gate and the lease actions, "status", "health",
// "prepare-upgrade", "configure", "migrate", and the controller for every other action. May throw; the
// connection turns that into 64 {"error":"invalid_request"}.
machine::Reply Dispatch(ServiceState& state, const Caller& caller, const machine::RequestEnvelope& request);

}  // namespace vorlyn::service
