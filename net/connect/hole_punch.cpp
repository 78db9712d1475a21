#include "net/connect/hole_punch.h"

#include "net/connect/peer_info.h"

namespace vorlyn {

namespace {

constexpr std::string_view kPunch = "PUNCH:";
constexpr std::string_view kPunchAck = "PUNCH_ACK:";

}  // namespace

std::string PunchDatagram(std::string_view sessionId, std::string_view token) {
    std::string datagram(kPunch);
    datagram.append(sessionId).append(":H:").append(token);
    return datagram;
}

std::string PunchAckDatagram(std::string_view sessionId, std::string_view token) {
    std::string datagram(kPunchAck);
    datagram.append(sessionId).append(":").append(token);
    return datagram;
}

std::optional<PunchMessage> ParsePunchDatagram(std::string_view datagram) {
    if (datagram.size() > kMaxPunchDatagramBytes) return std::nullopt;
    PunchMessage message;
    std::string_view rest;
    if (datagram.starts_with(kPunchAck)) {
        // session ":" token, the token being everything after the first ":".
        message.ack = true;
        rest = datagram.substr(kPunchAck.size());
        const std::size_t colon = rest.find(':');
        message.sessionId = rest.substr(0, colon);
        if (colon != std::string_view::npos) message.token = rest.substr(colon + 1);
    } else if (datagram.starts_with(kPunch)) {
        // session ":" side ":" token ...; the side is not examined and the token ends at the next ":".
        rest = datagram.substr(kPunch.size());
        const std::size_t first = rest.find(':');
        message.sessionId = rest.substr(0, first);
        if (first != std::string_view::npos) {
            const std::size_t second = rest.find(':', first + 1);
            if (second != std::string_view::npos) {
                const std::string_view tail = rest.substr(second + 1);
                message.token = tail.substr(0, tail.find(':'));
            }
        }
    } else {
        return std::nullopt;
    }
    if (!IsSafeSessionText(message.sessionId)) return std::nullopt;
    return message;
}

}  // namespace vorlyn
