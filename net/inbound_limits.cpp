#include "net/inbound_limits.h"

#include "platform/mutex.h"

namespace vorlyn {

namespace {

vorlyn::Mutex& LimitsMutex() {
    static auto& mutex = *new vorlyn::Mutex;
    return mutex;
}

InboundLimits& Limits() VORLYN_REQUIRES(LimitsMutex()) {
    static auto& limits = *new InboundLimits;
    return limits;
}

}  // namespace

InboundLimits CurrentInboundLimits() {
    vorlyn::MutexLock lock(LimitsMutex());
    return Limits();
}

void SetInboundLimits(const InboundLimits& limits) {
    vorlyn::MutexLock lock(LimitsMutex());
    Limits() = limits;
}

}  // namespace vorlyn
