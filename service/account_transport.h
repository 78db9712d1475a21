#pragma once

// How the service reaches the account server for enrolments and heartbeats.

#include <atomic>
#include <string>

#include "managed/enrollment/exchange.h"

namespace vorlyn::service {

// The platform this machine reports to the account server.
inline constexpr const char* kReportedPlatform = "Linux";

// Posts `body` to the enrol path (enrol true) or the heartbeat path with `token` as its bearer, through the
// account client; the call is abandoned (status 0) as soon as `cancel` reads true. The answer's status and body
// are passed on unchanged.
enrollment::Response PostToAccountServer(bool enrol, const std::string& token, const std::string& body,
                                         const std::atomic<bool>& cancel);

}  // namespace vorlyn::service
