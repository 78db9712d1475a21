#pragma once

// The direct-call rule by which the host's answer to a member's request to present is applied:
// an answer counts only for the request it was given to. Pure, safe from any thread.

#include <cstdint>

namespace vorlyn::callpolicy {

struct DirectShareState {
    bool granted = false;            // the member's grant to present
    bool requested = false;          // the member's request is pending
    std::uint16_t presenter = 65535; // the conversation's presenter, 0 the host, 65535 nobody
    std::uint16_t requestSeq = 0;    // sequence of the member's latest request

    bool operator==(const DirectShareState&) const = default;
};

// The state after the host answered request `requestSeq` of member `id`. An allow applies only to
// a pending request and never while remote control is attached; a stale sequence changes nothing.
DirectShareState DirectCallShareAfterApproval(std::uint16_t id, bool allow, const DirectShareState& state,
                                              bool callRemote, std::uint16_t requestSeq);

}  // namespace vorlyn::callpolicy
