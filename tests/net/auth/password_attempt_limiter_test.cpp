#include "net/auth/password_attempt_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vorlyn::auth {
namespace {

using namespace std::chrono_literals;
using TimePoint = PasswordAttemptLimiter::TimePoint;

class PasswordAttemptLimiterTest : public testing::Test {
protected:
    void SetUp() override { limiter_.ResetForTests(); }
    void TearDown() override { limiter_.ResetForTests(); }

    void Fail(const std::string& key, int times, TimePoint at) {
        for (int i = 0; i < times; ++i) limiter_.RecordFailure(key, at);
    }

    PasswordAttemptLimiter& limiter_ = PasswordAttemptLimiter::Instance();
    const TimePoint t0_ = TimePoint{} + 1000h;
};

TEST_F(PasswordAttemptLimiterTest, BlockGrowsFromTheThirdFailureAndLocksOutAtTheTenth) {
    struct Expected {
        bool allowed;
        bool lockedOut;
        std::uint64_t retryInMs;
    };
    const Expected afterFailure[] = {
        {true, false, 0},         {true, false, 0},         {false, false, 1000},  {false, false, 2000},
        {false, false, 4000},     {false, false, 8000},     {false, false, 16000}, {false, false, 32000},
        {false, false, 60000},    {false, true, 600000},    {false, true, 600000},
    };
    const std::string key = "ip:10.0.0.7";
    int failures = 0;
    for (const auto& expected : afterFailure) {
        limiter_.RecordFailure(key, t0_);
        ++failures;
        const auto verdict = limiter_.Check(key, t0_);
        EXPECT_EQ(verdict.allowed, expected.allowed) << failures << " failures";
        EXPECT_EQ(verdict.lockedOut, expected.lockedOut) << failures << " failures";
        EXPECT_EQ(verdict.retryInMs, expected.retryInMs) << failures << " failures";
    }
    EXPECT_TRUE(limiter_.Check("ip:10.0.0.8", t0_).allowed) << "other keys are not affected";
}

TEST_F(PasswordAttemptLimiterTest, ABlockEndsAtItsTime) {
    Fail("ip:a", 3, t0_);
    EXPECT_EQ(limiter_.Check("ip:a", t0_ + 999ms).retryInMs, 1u);
    EXPECT_TRUE(limiter_.Check("ip:a", t0_ + 1000ms).allowed);
}

TEST_F(PasswordAttemptLimiterTest, ThirtyFailuresAcrossKeysBlockEveryoneUntilTheOldestIsAMinuteOld) {
    for (int i = 0; i < 29; ++i) limiter_.RecordFailure("ip:peer" + std::to_string(i), t0_ + i * 1s);
    EXPECT_TRUE(limiter_.Check("ip:new", t0_ + 29s).allowed);

    limiter_.RecordFailure("ip:peer29", t0_ + 29s);
    const auto blocked = limiter_.Check("ip:new", t0_ + 29s);
    EXPECT_FALSE(blocked.allowed);
    EXPECT_FALSE(blocked.lockedOut);
    EXPECT_EQ(blocked.retryInMs, 31000u);
    EXPECT_FALSE(limiter_.Check("ip:new", t0_ + 59999ms).allowed);
    EXPECT_TRUE(limiter_.Check("ip:new", t0_ + 60s).allowed);
}

TEST_F(PasswordAttemptLimiterTest, SuccessForgetsABlockedKeyAtOnce) {
    Fail("relay-fp:abcd", 4, t0_);
    ASSERT_FALSE(limiter_.Check("relay-fp:abcd", t0_).allowed);
    limiter_.RecordSuccess("relay-fp:abcd");
    EXPECT_TRUE(limiter_.Check("relay-fp:abcd", t0_).allowed);
    // The count starts over: one more failure does not block.
    limiter_.RecordFailure("relay-fp:abcd", t0_);
    EXPECT_TRUE(limiter_.Check("relay-fp:abcd", t0_).allowed);
}

TEST_F(PasswordAttemptLimiterTest, ANewKeyBeyond4096EvictsTheOneWithTheOldestFailure) {
    Fail("ip:oldest", 2, t0_);
    Fail("ip:second", 2, t0_ + 1ms);
    for (std::size_t i = 2; i < PasswordAttemptLimiter::kMaxKeys; ++i) {
        limiter_.RecordFailure("ip:filler" + std::to_string(i), t0_ + 2ms);
    }
    // Late enough that the per-minute ceiling no longer counts these failures.
    const TimePoint later = t0_ + 100s;
    limiter_.RecordFailure("ip:newcomer", later);

    limiter_.RecordFailure("ip:second", later);
    EXPECT_FALSE(limiter_.Check("ip:second", later).allowed) << "kept: its third failure blocks";
    limiter_.RecordFailure("ip:oldest", later);
    EXPECT_TRUE(limiter_.Check("ip:oldest", later).allowed) << "evicted: this was its first failure again";
}

TEST_F(PasswordAttemptLimiterTest, EntriesAreForgotten1800SecondsAfterTheirLastFailure) {
    struct Case {
        std::chrono::seconds after;
        bool blockedByNextFailure;
    };
    for (const Case c : {Case{1799s, true}, Case{1800s, false}}) {
        limiter_.ResetForTests();
        Fail("ip:a", 2, t0_);
        limiter_.RecordFailure("ip:a", t0_ + c.after);
        EXPECT_EQ(limiter_.Check("ip:a", t0_ + c.after).allowed, !c.blockedByNextFailure) << c.after.count() << " s";
    }
}

}  // namespace
}  // namespace vorlyn::auth
