#include "service/lease_state.h"

#include <poll.h>

#include <cerrno>

#include "managed/machine/record.h"

namespace vorlyn::service {

std::chrono::steady_clock::time_point Now(const Lease& lease) {
    return lease.seams.now ? lease.seams.now() : std::chrono::steady_clock::now();
}

bool Fresh(const Lease& lease, std::chrono::steady_clock::time_point now) {
    const auto since = now - lease.lastPulse;
    return since >= std::chrono::steady_clock::duration::zero() && since < kLeaseLifetime;
}

bool HolderRunning(const Lease& lease) {
    if (lease.pid < 1 || lease.holder.get() < 0) return false;
    pollfd watch{.fd = lease.holder.get(), .events = POLLIN, .revents = 0};
    for (;;) {
        const int ready = ::poll(&watch, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        return ready == 0;
    }
}

std::string FreshToken(const Lease& lease) { return lease.seams.random ? lease.seams.random() : machine::Random(); }

}  // namespace vorlyn::service
