#include "tools/rendezvous/token_buckets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vorlyn::rendezvous {
namespace {

using namespace std::chrono_literals;
using Clock = TokenBuckets::Clock;

// How many tokens `key` can spend at `now`, spending them.
int Drain(TokenBuckets& buckets, const std::string& key, Clock::time_point now) {
    int spent = 0;
    for (; buckets.Has(key, now) && spent < 100; ++spent) buckets.Take(key, now);
    return spent;
}

TEST(TokenBuckets, ABurstThenTheRateAndNeverMoreThanTheBurst) {
    TokenBuckets buckets({.burst = 3, .perMinute = 6});  // a token every 10 s
    const Clock::time_point start{};
    EXPECT_EQ(Drain(buckets, "a", start), 3);
    EXPECT_EQ(Drain(buckets, "a", start + 9999ms), 0);
    EXPECT_EQ(Drain(buckets, "a", start + 10s), 1);
    EXPECT_EQ(Drain(buckets, "a", start + 35s), 2);
    EXPECT_EQ(Drain(buckets, "a", start + 24h), 3);
    // Other keys have buckets of their own.
    EXPECT_EQ(Drain(buckets, "b", start + 24h), 3);
}

TEST(TokenBuckets, FullBucketsAreForgotten) {
    TokenBuckets buckets({.burst = 2, .perMinute = 60});
    const Clock::time_point start{};
    for (int i = 0; i < 1024; ++i) buckets.Take("key" + std::to_string(i), start);
    EXPECT_EQ(buckets.Size(), 1024u);
    // One second later every bucket has filled up again; the next new key sweeps them out.
    buckets.Take("late", start + 1s);
    EXPECT_EQ(buckets.Size(), 1u);
    EXPECT_EQ(Drain(buckets, "key0", start + 1s), 2);
}

}  // namespace
}  // namespace vorlyn::rendezvous
