/*
 * Runs each record exchange against what is left of one allowance and deducts the time it took;
 * once nothing is left, exchanges are refused without being run.
 */
#include "net/session_auth_steps.h"

#include "foundation/logger.h"

namespace vorlyn::sessionauth {

bool RecordTime::Spend(const std::function<bool(SocketDeadline)>& exchange) {
    using Clock = std::chrono::steady_clock;
    bool done = false;
    if (left_ > Clock::duration::zero()) {
        const Clock::time_point start = Clock::now();
        done = exchange(start + left_);
        left_ -= Clock::now() - start;
    }
    // An exchange that succeeds while overrunning the allowance still returns true.
    if (!done && left_ <= Clock::duration::zero() && !reported_) {
        reported_ = true;
        common::Logger::GetCoreLogger()->warn(
            "{}: the caller took more than {} ms over its authorisation records - dropping.", tag_,
            allowance_.count());
    }
    return done;
}

}  // namespace vorlyn::sessionauth
