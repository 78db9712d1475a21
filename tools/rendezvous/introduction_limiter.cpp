#include "tools/rendezvous/introduction_limiter.h"

namespace vorlyn::rendezvous {

IntroductionLimiter::Verdict IntroductionLimiter::Request(std::string_view id, std::string_view address,
                                                          std::string_view target, Clock::time_point now) {
    vorlyn::MutexLock lock(mutex_);
    if (!addresses_.Has(address, now)) return Verdict::AddressOverLimit;
    if (!ids_.Has(id, now)) return Verdict::IdOverLimit;
    if (!targets_.Has(target, now)) return Verdict::TargetOverLimit;
    addresses_.Take(address, now);
    ids_.Take(id, now);
    targets_.Take(target, now);
    return Verdict::Granted;
}

}  // namespace vorlyn::rendezvous
