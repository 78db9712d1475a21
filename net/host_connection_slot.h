#pragma once

// The count of the host's live connection threads, process-wide: the listener and the relay's host
// path take a slot before they start a connection's thread, and the thread holds it until it ends.
// A connection that finds no free slot is refused, so connections that never get to a session
// cannot take every thread the process can start.

#include <cstddef>
#include <optional>

namespace vorlyn {

class HostConnectionSlot {
public:
    // A slot, or nothing when CurrentInboundLimits().connectionThreads are held already.
    static std::optional<HostConnectionSlot> TryTake();
    // Slots held now.
    static std::size_t InUse();

    HostConnectionSlot(HostConnectionSlot&& other) noexcept;
    HostConnectionSlot& operator=(HostConnectionSlot&&) = delete;
    HostConnectionSlot(const HostConnectionSlot&) = delete;
    HostConnectionSlot& operator=(const HostConnectionSlot&) = delete;
    ~HostConnectionSlot();

private:
    HostConnectionSlot() = default;
    bool held_ = true;
};

}  // namespace vorlyn
