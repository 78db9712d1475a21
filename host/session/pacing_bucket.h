#pragma once

// The token bucket that paces one connection's picture records to the stream profile's byte rate. Credit builds up
// with time (at most half a second of the rate, but at least 64 KiB) and pays for each record; a record the credit
// cannot cover sleeps for what is missing, at most 50 ms at a time, and leaves the rest as debt that later credit
// repays. Debt beyond two seconds of the rate is forgiven. Pure arithmetic: the caller sleeps and logs.

#include <cstddef>
#include <cstdint>

namespace vorlyn {

struct PacingBucket {
    static constexpr std::int64_t kMaxSleepMs = 50;
    static constexpr double kMinBurstBytes = 65'536.0;

    std::uint32_t rate = 0;        // bytes per second the bucket was built for; 0 = unlimited
    double credit = 0.0;           // bytes; negative while in debt
    double timeSeconds = 0.0;      // when the credit was last brought up to date
    std::uint32_t loggedRate = 0;  // the rate last reported as changed
};

struct PacingStep {
    std::int64_t sleepMs = 0;
    // The rate changed and the change is worth a line: from `previousRate` to the bucket's rate.
    bool rateChangeLogged = false;
    std::uint32_t previousRate = 0;
    // Debt beyond the clamp that will never be repaid, in bytes; 0 when none was forgiven.
    double forgivenBytes = 0.0;
};

// Pays for a record of `bytes` at `nowSeconds` under the profile's `maxBytesPerSecond`; the bucket's time moves
// past the sleep it asks for.
PacingStep PaceRecord(PacingBucket& bucket, std::uint32_t maxBytesPerSecond, std::size_t bytes, double nowSeconds);

// What the bucket owes, in bytes; 0 when it is not in debt.
std::uint32_t PacingDebtBytes(const PacingBucket& bucket);

}  // namespace vorlyn
