#include "tools/rendezvous/introduction_limiter.h"

#include <gtest/gtest.h>

namespace vorlyn::rendezvous {
namespace {

using Verdict = IntroductionLimiter::Verdict;

// A request needs a token of its ID and one of its address; a refused one spends neither.
TEST(IntroductionLimiter, ARequestSpendsATokenOfItsIdAndItsAddressOrNone) {
    IntroductionLimiter limiter({.burst = 2, .perMinute = 1}, {.burst = 3, .perMinute = 1},
                                {.burst = 100, .perMinute = 1});
    const IntroductionLimiter::Clock::time_point now{};
    const struct {
        const char* id;
        const char* address;
        Verdict verdict;
    } requests[] = {
        {"id1", "10.0.0.1", Verdict::Granted},        {"id1", "10.0.0.1", Verdict::Granted},
        {"id1", "10.0.0.1", Verdict::IdOverLimit},    {"id2", "10.0.0.1", Verdict::Granted},
        {"id3", "10.0.0.1", Verdict::AddressOverLimit}, {"id1", "10.0.0.2", Verdict::IdOverLimit},
        {"id3", "10.0.0.2", Verdict::Granted},        {"id3", "10.0.0.2", Verdict::Granted},
        {"id4", "10.0.0.2", Verdict::Granted},        {"id5", "10.0.0.2", Verdict::AddressOverLimit},
    };
    for (const auto& request : requests) {
        EXPECT_EQ(limiter.Request(request.id, request.address, "999999999", now), request.verdict)
            << request.id << " " << request.address;
    }
}

// Many IDs at many addresses asking for one target share that target's bucket, which refills; a
// refusal for the target spends nothing of the asker's own, and other targets are untouched.
TEST(IntroductionLimiter, OneTargetIsIntroducedOnlySoOftenWhoeverAsks) {
    IntroductionLimiter limiter({.burst = 2, .perMinute = 1}, {.burst = 2, .perMinute = 1},
                                {.burst = 3, .perMinute = 60});
    const IntroductionLimiter::Clock::time_point start{};
    const struct {
        const char* id;
        const char* address;
        const char* target;
        int atMs;
        Verdict verdict;
    } requests[] = {
        {"a1", "10.0.0.1", "host", 0, Verdict::Granted},
        {"a2", "10.0.0.2", "host", 0, Verdict::Granted},
        {"a3", "10.0.0.3", "host", 0, Verdict::Granted},
        {"a4", "10.0.0.4", "host", 0, Verdict::TargetOverLimit},
        {"a4", "10.0.0.4", "other", 0, Verdict::Granted},
        {"a4", "10.0.0.4", "other", 0, Verdict::Granted},  // a4 kept both its tokens above
        {"a5", "10.0.0.5", "host", 999, Verdict::TargetOverLimit},
        {"a5", "10.0.0.5", "host", 1000, Verdict::Granted},  // one a second
        {"a6", "10.0.0.6", "host", 1000, Verdict::TargetOverLimit},
    };
    for (const auto& request : requests) {
        EXPECT_EQ(limiter.Request(request.id, request.address, request.target,
                                  start + std::chrono::milliseconds(request.atMs)),
                  request.verdict)
            << request.id << " " << request.target << " at " << request.atMs;
    }
}

}  // namespace
}  // namespace vorlyn::rendezvous
