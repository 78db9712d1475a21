/*
 * Reads time, freshness, the holder's process and new tokens for a lease, preferring the clock and
 * random source in its seams.
 */
#include "service/lease_state.h"

#include "managed/machine/record.h"
#include "platform/process_inspection.h"

namespace vorlyn::service {

std::chrono::steady_clock::time_point Now(const Lease& lease) {
    return lease.seams.now ? lease.seams.now() : std::chrono::steady_clock::now();
}

// An age of exactly kLeaseLifetime is already stale, and so is a negative one.
bool Fresh(const Lease& lease, std::chrono::steady_clock::time_point now) {
    const auto since = now - lease.lastPulse;
    return since >= std::chrono::steady_clock::duration::zero() && since < kLeaseLifetime;
}

bool HolderRunning(const Lease& lease) {
    return lease.pid >= 1 && lease.holder.get() >= 0 && platform::PidfdProcessRunning(lease.holder.get());
}

std::string FreshToken(const Lease& lease) { return lease.seams.random ? lease.seams.random() : machine::Random(); }

}  // namespace vorlyn::service
