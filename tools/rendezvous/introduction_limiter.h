#pragma once

#include <chrono>
#include <string_view>

#include "platform/mutex.h"
#include "tools/rendezvous/token_buckets.h"

namespace vorlyn::rendezvous {

// Bounds how often a registered ID, and an address whatever IDs it registers, may ask for an
// introduction, and how often one ID may be introduced to others, however many ask: each has a token
// bucket, and a request spends a token of all three or of none.
class IntroductionLimiter {
public:
    using Clock = TokenBuckets::Clock;

    IntroductionLimiter(RateLimit perId, RateLimit perAddress, RateLimit perTarget)
        : ids_(perId), addresses_(perAddress), targets_(perTarget) {}

    enum class Verdict { Granted, IdOverLimit, AddressOverLimit, TargetOverLimit };
    Verdict Request(std::string_view id, std::string_view address, std::string_view target, Clock::time_point now);

private:
    vorlyn::Mutex mutex_;
    TokenBuckets ids_ VORLYN_GUARDED_BY(mutex_);
    TokenBuckets addresses_ VORLYN_GUARDED_BY(mutex_);
    TokenBuckets targets_ VORLYN_GUARDED_BY(mutex_);
};

}  // namespace vorlyn::rendezvous
