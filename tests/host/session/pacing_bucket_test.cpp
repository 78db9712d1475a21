#include "host/session/pacing_bucket.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorlyn {
namespace {

constexpr std::uint32_t kWanRate = 460'800;  // the balanced profile's ceiling
constexpr std::uint32_t kSlowRate = 204'800;

// A bucket already built for `rate` at time 0, so the cases below start from a known credit.
PacingBucket BucketAt(std::uint32_t rate, double credit) {
    return PacingBucket{.rate = rate, .credit = credit, .timeSeconds = 0.0, .loggedRate = rate};
}

struct PaceCase {
    const char* name;
    std::uint32_t rate;
    double credit;
    double now;
    std::size_t bytes;
    std::int64_t sleepMs;
    double creditAfter;
    double forgiven;
};

TEST(PacingBucketTest, CreditSleepAndDebt) {
    const PaceCase cases[] = {
        // Credit grows with time but never past half a second of the rate.
        {"capped at half a second", kWanRate, 0.0, 10.0, 1000, 0, kWanRate * 0.5 - 1000, 0.0},
        // A slow rate still allows a 64 KiB burst.
        {"64 KiB floor on the cap", 50'000, 0.0, 10.0, 1000, 0, 65'536.0 - 1000, 0.0},
        {"record paid from credit", kWanRate, 10'000.0, 0.0, 4000, 0, 6000.0, 0.0},
        // 4608 bytes missing at 460,800 B/s: 10 ms, all of it slept.
        {"short sleep pays it all", kWanRate, 0.0, 0.0, 4608, 10, 0.0, 0.0},
        // 100 ms missing: 50 ms slept, the other 50 ms of bytes owed.
        {"sleep capped at 50 ms", kWanRate, 0.0, 0.0, 46'080, 50, -23'040.0, 0.0},
        // Debt beyond two seconds of the rate is forgiven: 3 s missing, 50 ms slept, 2.95 s owed, 0.95 s of it
        // forgiven.
        {"debt clamped at two seconds", kSlowRate, 0.0, 0.0, 3 * kSlowRate, 50, -2.0 * kSlowRate, 0.95 * kSlowRate},
        {"old debt is repaid first", kWanRate, -46'080.0, 0.05, 23'040, 50, -23'040.0, 0.0},
        {"unlimited never waits", 0, 0.0, 0.0, 10'000'000, 0, 0.0, 0.0},
    };
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        PacingBucket bucket = BucketAt(c.rate, c.credit);
        const PacingStep step = PaceRecord(bucket, c.rate, c.bytes, c.now);
        EXPECT_EQ(step.sleepMs, c.sleepMs);
        EXPECT_NEAR(bucket.credit, c.creditAfter, 1.0);
        EXPECT_NEAR(step.forgivenBytes, c.forgiven, 1.0);
        EXPECT_FALSE(step.rateChangeLogged);
        EXPECT_NEAR(bucket.timeSeconds, c.rate == 0 ? 0.0 : c.now + c.sleepMs / 1000.0, 1e-9);
        EXPECT_EQ(PacingDebtBytes(bucket), c.creditAfter < 0 ? static_cast<std::uint32_t>(-c.creditAfter) : 0u);
    }
}

TEST(PacingBucketTest, ARateChangeResetsTheBucketAndIsReportedOnce) {
    PacingBucket bucket;
    // The first rate is no change worth reporting.
    PacingStep step = PaceRecord(bucket, kWanRate, 100, 1.0);
    EXPECT_FALSE(step.rateChangeLogged);
    EXPECT_EQ(bucket.rate, kWanRate);

    bucket.credit = -50'000.0;
    step = PaceRecord(bucket, kSlowRate, 100, 2.0);
    EXPECT_TRUE(step.rateChangeLogged);
    EXPECT_EQ(step.previousRate, kWanRate);
    EXPECT_EQ(bucket.rate, kSlowRate);
    EXPECT_NEAR(bucket.credit, -100.0, 1.0) << "the debt of the old rate was dropped with the reset";

    step = PaceRecord(bucket, kSlowRate, 100, 3.0);
    EXPECT_FALSE(step.rateChangeLogged) << "the same rate again";

    // Going unlimited is reported; coming back from unlimited is not (nothing was being enforced).
    step = PaceRecord(bucket, 0, 100, 4.0);
    EXPECT_TRUE(step.rateChangeLogged);
    EXPECT_EQ(PacingDebtBytes(bucket), 0u);
    step = PaceRecord(bucket, kWanRate, 100, 5.0);
    EXPECT_FALSE(step.rateChangeLogged);
}

}  // namespace
}  // namespace vorlyn
