#include "tools/rendezvous/introduction_limiter.h"

#include <gtest/gtest.h>

namespace vorlyn::rendezvous {
namespace {

using Verdict = IntroductionLimiter::Verdict;

// A request needs a token of its ID and one of its address; a refused one spends neither.
TEST(IntroductionLimiter, ARequestSpendsATokenOfItsIdAndItsAddressOrNone) {
    IntroductionLimiter limiter({.burst = 2, .perMinute = 1}, {.burst = 3, .perMinute = 1});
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
        EXPECT_EQ(limiter.Request(request.id, request.address, now), request.verdict)
            << request.id << " " << request.address;
    }
}

}  // namespace
}  // namespace vorlyn::rendezvous
