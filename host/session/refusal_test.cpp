#include "host/session/refusal_test.h"

#include "foundation/logger.h"

namespace vorlyn {

namespace {

// True when a line may be written now; notes the time when it may.
bool LogDue(bool& logged, std::int64_t& lastMs) {
    const std::int64_t now = SteadyMillisecondsNow();
    if (logged && now - lastMs < RefusalTest::kLogIntervalMs) return false;
    logged = true;
    lastMs = now;
    return true;
}

}  // namespace

bool RefusalTest::Refuses(const char* what) {
    if (connection_.gate && connection_.gate->revoked.load()) return true;
    if (connection_.meetingOrCall.load()) {
        if (LogDue(meetingLogged_, lastMeetingLogMs_)) {
            common::Logger::GetCoreLogger()->info("{}: dropped {} - meeting connections are watch-only.",
                                                  connection_.label, what);
        }
        return true;
    }
    if (viewOnly_) {
        if (LogDue(viewOnlyLogged_, lastViewOnlyLogMs_)) {
            common::Logger::GetCoreLogger()->info("{}: dropped {} - session was accepted as view-only.",
                                                  connection_.label, what);
        }
        return true;
    }
    return false;
}

}  // namespace vorlyn
