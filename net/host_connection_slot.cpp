#include "net/host_connection_slot.h"

#include <atomic>

#include "net/inbound_limits.h"

namespace vorlyn {

namespace {

constinit std::atomic<std::size_t> g_slotsInUse{0};

}  // namespace

std::optional<HostConnectionSlot> HostConnectionSlot::TryTake() {
    const std::size_t limit = CurrentInboundLimits().connectionThreads;
    std::size_t inUse = g_slotsInUse.load();
    do {
        if (inUse >= limit) return std::nullopt;
    } while (!g_slotsInUse.compare_exchange_weak(inUse, inUse + 1));
    return HostConnectionSlot();
}

std::size_t HostConnectionSlot::InUse() { return g_slotsInUse.load(); }

HostConnectionSlot::HostConnectionSlot(HostConnectionSlot&& other) noexcept : held_(other.held_) {
    other.held_ = false;
}

HostConnectionSlot::~HostConnectionSlot() {
    if (held_) g_slotsInUse.fetch_sub(1);
}

}  // namespace vorlyn
