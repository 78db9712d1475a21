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
    // The time the viewer may spend on its authorisation records, counted from the end of the
    // handshake: the opening window and every record exchanged, summed. A viewer that has not
    // finished its opening records by then is cut. The waits for a person (the consent prompt,
    // a password typed later) have bounds of their own and are not counted.
    std::chrono::milliseconds authorisationRecords{10'000};
    // Host connection slots, direct and relayed together, each held from the accept until the
    // connection's thread ends; at most half of them by connections not yet authorised
    // (host_connection_slot.h).
    std::size_t connectionThreads = 64;
    // Connections one peer address may hold open at the direct listener at once.
    std::size_t connectionsPerAddress = 8;
};

InboundLimits CurrentInboundLimits();
void SetInboundLimits(const InboundLimits& limits);

}  // namespace vorlyn
