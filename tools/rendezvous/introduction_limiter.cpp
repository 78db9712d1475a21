#include "tools/rendezvous/introduction_limiter.h"

namespace vorlyn::rendezvous {

IntroductionLimiter::Verdict IntroductionLimiter::Request(std::string_view id, std::string_view address,
                                                          Clock::time_point now) {
    vorlyn::MutexLock lock(mutex_);
    if (!addresses_.Has(address, now)) return Verdict::AddressOverLimit;
    if (!ids_.Has(id, now)) return Verdict::IdOverLimit;
    addresses_.Take(address, now);
    ids_.Take(id, now);
    return Verdict::Granted;
}

}  // namespace vorlyn::rendezvous
