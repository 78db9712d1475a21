#pragma once

// Seams of the lease client for tests: scripted service answers instead of the control socket.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "managed/control/envelope.h"

namespace vorlyn::machineclient {

using RequestFunction = std::function<machine::Reply(std::string_view action, std::string_view input, bool admin)>;

// Replaces the control socket; an empty function restores it. Called from any thread of the client.
void SetRequestForTesting(RequestFunction request);
// Overrides whether the process counts as the login-window host; nullopt restores the real answer.
void SetRunsAsRootForTesting(std::optional<bool> root);
// The pause between the tries of a background claim (5 s unless set).
void SetClaimRetryDelayForTesting(std::chrono::milliseconds delay);
// Stops the heartbeat without a release and forgets the lease and every flag; restores the seams above.
void ResetLeaseForTesting();

}  // namespace vorlyn::machineclient
