#pragma once

// How long an inbound connection may take to prove itself, and how many the host serves at once.
// Process-wide; the defaults are the production values and no normal link comes near them. Tests
// shorten them with SetInboundLimits.

#include <chrono>
#include <cstddef>

namespace vorlyn {

struct InboundLimits {
    // The whole secure handshake, counted from the peer's first byte: a peer on the relay may pair
    // late, and the wait for that byte is bounded by the handshake's per-read time-out.
    std::chrono::milliseconds handshake{10'000};
    // The time the viewer may spend sending its authorisation records, summed over all of them.
    // The waits for a record to begin and the consent prompt's wait have bounds of their own.
    std::chrono::milliseconds authorisationRecords{30'000};
    // Host connection threads alive at once, direct and relayed together, from the accept until
    // the session ends.
    std::size_t connectionThreads = 64;
    // Connections one peer address may hold open at the direct listener at once.
    std::size_t connectionsPerAddress = 8;
};

InboundLimits CurrentInboundLimits();
void SetInboundLimits(const InboundLimits& limits);

}  // namespace vorlyn
