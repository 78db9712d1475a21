#include "host/session/pacing_bucket.h"

#include <algorithm>
#include <cmath>

namespace vorlyn {

PacingStep PaceRecord(PacingBucket& bucket, std::uint32_t maxBytesPerSecond, std::size_t bytes, double nowSeconds) {
    PacingStep step;
    if (maxBytesPerSecond != bucket.rate) {
        bucket.rate = maxBytesPerSecond;
        bucket.credit = 0.0;
        bucket.timeSeconds = nowSeconds;
        if (maxBytesPerSecond != bucket.loggedRate && bucket.loggedRate != 0) {
            step.rateChangeLogged = true;
            step.previousRate = bucket.loggedRate;
        }
        bucket.loggedRate = maxBytesPerSecond;
    }
    if (bucket.rate == 0) return step;

    const double rate = bucket.rate;
    const double elapsed = std::max(0.0, nowSeconds - bucket.timeSeconds);
    bucket.credit = std::min(bucket.credit + elapsed * rate, std::max(rate * 0.5, PacingBucket::kMinBurstBytes));
    bucket.timeSeconds = nowSeconds;

    const double size = static_cast<double>(bytes);
    if (bucket.credit >= size) {
        bucket.credit -= size;
        return step;
    }
    const double neededMs = (size - bucket.credit) / rate * 1000.0;
    step.sleepMs = static_cast<std::int64_t>(std::min(neededMs, static_cast<double>(PacingBucket::kMaxSleepMs)));
    const double owed = (neededMs - static_cast<double>(step.sleepMs)) / 1000.0 * rate;
    if (owed > 2.0 * rate) {
        bucket.credit = -2.0 * rate;
        step.forgivenBytes = owed - 2.0 * rate;
    } else {
        bucket.credit = -owed;
    }
    bucket.timeSeconds = nowSeconds + static_cast<double>(step.sleepMs) / 1000.0;
    return step;
}

std::uint32_t PacingDebtBytes(const PacingBucket& bucket) {
    return bucket.credit < 0.0 ? static_cast<std::uint32_t>(std::llround(-bucket.credit)) : 0;
}

}  // namespace vorlyn
