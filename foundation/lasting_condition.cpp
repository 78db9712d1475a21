/*
 * Turns repeated checks into one reported start and one logged end, with a zero count meaning
 * absent.
 */
#include "foundation/lasting_condition.h"

#include "foundation/logger.h"

namespace vorlyn::common {

bool LastingCondition::Check(bool present, std::int64_t nowNs) {
    if (present) {
        lastSeenAt_ = nowNs;
        if (count_++ > 0) return false;
        startedAt_ = nowNs;
        return true;
    }
    // With settle time 100 and last seen at 50, a check at 149 waits and 150 ends it.
    if (count_ == 0 || nowNs - lastSeenAt_ < settleNs_) return false;
    constexpr std::int64_t kNsPerSecond = 1'000'000'000;
    Logger::GetCoreLogger()->info("{} ended after {} occurrence{} in {} s.", name_, count_, count_ == 1 ? "" : "s",
                                  (lastSeenAt_ - startedAt_) / kNsPerSecond);
    count_ = 0;
    return false;
}

}  // namespace vorlyn::common
