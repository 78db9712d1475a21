#pragma once

// The hole-punch datagrams exchanged on the peer connection manager's UDP socket (ASCII, no
// terminator): "PUNCH:" session ":H:" token, answered by "PUNCH_ACK:" session ":" token.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorlyn {

// Datagrams longer than this are not punch datagrams and are dropped unread.
inline constexpr std::size_t kMaxPunchDatagramBytes = 2047;

std::string PunchDatagram(std::string_view sessionId, std::string_view token);
std::string PunchAckDatagram(std::string_view sessionId, std::string_view token);

struct PunchMessage {
    bool ack = false;
    std::string sessionId;
    std::string token;  // empty when the datagram carried none
};

// A "PUNCH:" or "PUNCH_ACK:" datagram whose session id is safe to look up and log; anything else is
// empty. The token is not judged here: the caller compares it with its session's.
std::optional<PunchMessage> ParsePunchDatagram(std::string_view datagram);

}  // namespace vorlyn
