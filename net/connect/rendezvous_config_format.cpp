/*
 * Turns the text of the deployment file into endpoints, all or nothing. ReadKeyValueLines calls
 * the lambda for the lines it reads; the lambda fills in the endpoints and returns a message to
 * refuse a line or nullopt to accept it. Two flags then tell a file without settings from one that
 * lacks its host.
 */
#include "net/connect/rendezvous_config_format.h"

#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/key_value_lines.h"

namespace vorlyn {

bool IsNumericIpv4(std::string_view text) {
    // INET_ADDRSTRLEN is 16 and includes the terminator, so the longest text accepted has 15
    // characters, as in 255.255.255.255. The copy below supplies the terminator that inet_pton
    // needs.
    if (text.empty() || text.size() >= INET_ADDRSTRLEN) return false;
    const std::string copy(text);
    in_addr parsed{};
    return ::inet_pton(AF_INET, copy.c_str(), &parsed) == 1;
}

std::expected<RendezvousEndpoints, common::Error> ParseRendezvousConfig(std::string_view text) {
    RendezvousEndpoints endpoints;
    bool anyLine = false;
    bool hostLine = false;
    const auto read = ReadKeyValueLines(text, kMaxRendezvousConfigBytes,
                                        [&](const KeyValueLine& line) -> std::optional<std::string> {
        anyLine = true;
        // The three port keys differ only in the field this points at; they share the number check
        // below.
        std::uint16_t* port = nullptr;
        if (line.key == "host") {
            if (!IsNumericIpv4(line.value)) return "host is not a numeric IPv4 address";
            endpoints.host = std::string(line.value);
            hostLine = true;
            return std::nullopt;
        }
        if (line.key == "signaling_port") {
            port = &endpoints.signalingPort;
        } else if (line.key == "probe_port") {
            port = &endpoints.probePort;
        } else if (line.key == "relay_port") {
            port = &endpoints.relayPort;
        } else {
            return "unknown key";
        }
        const auto number = ParsePortNumber(line.value);
        if (!number) return "port is not a number from 1 to 65535";
        *port = *number;
        return std::nullopt;
    });
    // Lines before the faulty one may already have changed the endpoints, which are dropped here
    // with the error.
    if (!read) return std::unexpected(read.error());
    // Tested first because a file of comments alone lacks a host too; a file with only
    // relay_port=9880 gets the second message.
    if (!anyLine) return common::Fail(common::ErrorCode::InvalidInput, "empty");
    if (!hostLine) return common::Fail(common::ErrorCode::InvalidInput, "no host line");
    return endpoints;
}

}  // namespace vorlyn
