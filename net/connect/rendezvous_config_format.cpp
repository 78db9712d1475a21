#include "net/connect/rendezvous_config_format.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace vorlyn {

namespace {

constexpr std::string_view kBlanks = " \t\r";

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool HasControlByte(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\r' && c != '\n') || byte == 0x7F) return true;
    }
    return false;
}

std::optional<std::uint16_t> Port(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::unexpected<common::Error> Bad(std::size_t line, std::string_view what) {
    return common::Fail(common::ErrorCode::InvalidInput, "line " + std::to_string(line) + ": " + std::string(what));
}

}  // namespace

bool IsNumericIpv4(std::string_view text) {
    if (text.empty() || text.size() >= INET_ADDRSTRLEN) return false;
    const std::string copy(text);
    in_addr parsed{};
    return ::inet_pton(AF_INET, copy.c_str(), &parsed) == 1;
}

std::expected<RendezvousEndpoints, common::Error> ParseRendezvousConfig(std::string_view text) {
    if (text.size() > kMaxRendezvousConfigBytes) {
        return common::Fail(common::ErrorCode::InvalidInput,
                            "longer than " + std::to_string(kMaxRendezvousConfigBytes) + " bytes");
    }
    if (HasControlByte(text)) return common::Fail(common::ErrorCode::InvalidInput, "holds a control byte");

    RendezvousEndpoints endpoints;
    bool seen[4] = {};  // host, signaling_port, probe_port, relay_port
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        if (line.empty() || line.front() == '#') continue;

        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return Bad(lineNumber, "not a key=value line");
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        std::size_t slot = 0;
        std::uint16_t* port = nullptr;
        if (key == "host") {
            slot = 0;
        } else if (key == "signaling_port") {
            slot = 1;
            port = &endpoints.signalingPort;
        } else if (key == "probe_port") {
            slot = 2;
            port = &endpoints.probePort;
        } else if (key == "relay_port") {
            slot = 3;
            port = &endpoints.relayPort;
        } else {
            return Bad(lineNumber, "unknown key");
        }
        if (seen[slot]) return Bad(lineNumber, "key given twice");
        seen[slot] = true;

        if (port == nullptr) {
            if (!IsNumericIpv4(value)) return Bad(lineNumber, "host is not a numeric IPv4 address");
            endpoints.host = std::string(value);
        } else if (const auto number = Port(value)) {
            *port = *number;
        } else {
            return Bad(lineNumber, "port is not a number from 1 to 65535");
        }
    }
    if (!seen[0] && !seen[1] && !seen[2] && !seen[3]) {
        return common::Fail(common::ErrorCode::InvalidInput, "empty");
    }
    if (!seen[0]) return common::Fail(common::ErrorCode::InvalidInput, "no host line");
    return endpoints;
}

}  // namespace vorlyn
