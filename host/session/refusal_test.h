#pragma once

// Whether a viewer's request may act on this machine: a revoked remote-control connection inside a call is dropped
// silently, a watch-only meeting connection and a view-only session with a log line, each line at most once per
// 5 s per connection.

#include <cstdint>
#include <memory>
#include <string>

#include "host/session/connection_state.h"

namespace vorlyn {

class RefusalTest {
public:
    static constexpr std::int64_t kLogIntervalMs = 5000;

    RefusalTest(const HostConnectionState& connection, bool viewOnly) : connection_(connection), viewOnly_(viewOnly) {}

    // True when `what` ("remote input", "an action command", ...) must be dropped.
    bool Refuses(const char* what);

private:
    const HostConnectionState& connection_;
    const bool viewOnly_;
    std::int64_t lastMeetingLogMs_ = 0;
    std::int64_t lastViewOnlyLogMs_ = 0;
    bool meetingLogged_ = false;
    bool viewOnlyLogged_ = false;
};

}  // namespace vorlyn
