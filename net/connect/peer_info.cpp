/*
 * Extracts route candidates from an introduction line by plain text search instead of a JSON
 * parser, and picks the one the host may punch at. ParsePeerInfoCandidates cuts the array into
 * pieces, ParseCandidate judges each piece, and a refused piece is skipped without ending the
 * scan. NumericAddress is the shared test for address text, applied during parsing and again in
 * PunchTarget. No function here keeps state between calls, and the returned candidates own their
 * strings, so the line may go away afterwards.
 */
#include "net/connect/peer_info.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "net/mac_socket.h"

namespace vorlyn {

namespace {

// INET6_ADDRSTRLEN with room for a short "%zone".
constexpr std::size_t kMaxAddressBytes = 64;
constexpr std::size_t kMaxTypeBytes = 16;
constexpr std::size_t kMaxPortDigits = 5;
constexpr unsigned kMaxPort = 65535;

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The string value of `"key":"..."` inside `object`; empty when missing, not a string or too long.
// Values are written without escapes by the server, so a backslash makes the value unusable.
std::optional<std::string_view> StringMember(std::string_view object, std::string_view key, std::size_t maxBytes) {
    // The quotes belong to the needle, so "ip" is not found inside a longer key such as "zip".
    // Only the first occurrence is examined.
    const std::string needle = "\"" + std::string(key) + "\"";
    const std::size_t name = object.find(needle);
    if (name == std::string_view::npos) return std::nullopt;
    std::size_t at = object.find_first_not_of(' ', name + needle.size());
    if (at == std::string_view::npos || object[at] != ':') return std::nullopt;
    at = object.find_first_not_of(' ', at + 1);
    if (at == std::string_view::npos || object[at] != '"') return std::nullopt;
    const std::size_t end = object.find('"', at + 1);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view value = object.substr(at + 1, end - at - 1);
    if (value.size() > maxBytes || value.find('\\') != std::string_view::npos) return std::nullopt;
    return value;
}

// `"port":` followed by 1 to 5 plain digits and a value of 1 to 65535; anything else refuses it.
std::optional<std::uint16_t> PortMember(std::string_view object) {
    constexpr std::string_view kNeedle = "\"port\"";
    const std::size_t name = object.find(kNeedle);
    if (name == std::string_view::npos) return std::nullopt;
    std::size_t at = object.find_first_not_of(' ', name + kNeedle.size());
    if (at == std::string_view::npos || object[at] != ':') return std::nullopt;
    at = object.find_first_not_of(' ', at + 1);
    if (at == std::string_view::npos) return std::nullopt;
    unsigned value = 0;
    std::size_t digits = 0;
    for (; at < object.size() && IsAsciiDigit(object[at]); ++at, ++digits) {
        // Refusing the sixth digit before it is added keeps the value at 99999 or less, so it
        // cannot overflow. Leading zeros count as digits: 00080 reads as 80, while 000080 is
        // refused.
        if (digits == kMaxPortDigits) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(object[at] - '0');
    }
    // The number must end at a comma, a brace or a space. Otherwise 80.5 or 80e1 would pass as
    // port 80, and a number cut off by the end of the text would pass as complete.
    const bool ended = at < object.size() && (object[at] == ',' || object[at] == '}' || object[at] == ' ');
    if (digits == 0 || !ended || value < 1 || value > kMaxPort) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<NetCandidate> ParseCandidate(std::string_view object) {
    const auto ip = StringMember(object, "ip", kMaxAddressBytes);
    const auto port = PortMember(object);
    // "type" may be absent (an ordinary candidate); when present it must be a short word.
    std::optional<std::string_view> type = std::string_view();
    if (object.find("\"type\"") != std::string_view::npos) type = StringMember(object, "type", kMaxTypeBytes);
    // An absent type is an engaged but empty view, which passes all_of; nullopt means that a type
    // was present but unusable, and it refuses the whole candidate.
    if (!ip || !port || !type || !std::ranges::all_of(*type, IsAsciiAlnum)) return std::nullopt;
    NetCandidate candidate{std::string(*ip), *port, std::string(*type)};
    if (!NumericAddress(candidate.ip)) return std::nullopt;
    return candidate;
}

}  // namespace

std::vector<NetCandidate> ParsePeerInfoCandidates(std::string_view line) {
    std::vector<NetCandidate> candidates;
    const std::size_t key = line.find("\"candidates\"");
    if (key == std::string_view::npos) return candidates;
    // Candidates are read as flat objects: each runs from a '{' to the next '}', and the first ']'
    // after the '[' closes the array. Text beyond that bracket is not read as a candidate.
    const std::size_t open = line.find('[', key);
    if (open == std::string_view::npos) return candidates;
    const std::size_t close = line.find(']', open);
    if (close == std::string_view::npos) return candidates;

    std::size_t at = open;
    // The limit counts accepted candidates, not pieces looked at, so three refused entries at the
    // front still leave room for sixteen good ones.
    while (candidates.size() < kMaxCandidates) {
        const std::size_t begin = line.find('{', at);
        if (begin == std::string_view::npos || begin > close) break;
        const std::size_t end = line.find('}', begin);
        if (end == std::string_view::npos || end > close) break;
        if (auto candidate = ParseCandidate(line.substr(begin, end - begin + 1))) {
            candidates.push_back(std::move(*candidate));
        }
        at = end + 1;
    }
    return candidates;
}

bool IsSafeSessionText(std::string_view text) {
    // The empty check has to be explicit, because all_of is true for an empty range.
    return !text.empty() && text.size() <= kMaxSessionTextBytes &&
           std::ranges::all_of(text, [](char c) { return IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.'; });
}

bool IsDeviceIdText(std::string_view text) { return text.size() == 9 && std::ranges::all_of(text, IsAsciiDigit); }

std::optional<sockaddr_storage> NumericAddress(const std::string& ip) {
    if (ip.empty() || ip.size() > kMaxAddressBytes) return std::nullopt;
    sockaddr_storage address{};
    socklen_t length = 0;
    // The port stored in the result is kStreamPort, not that of a candidate, so code that sends to
    // another port must set it itself. The length is not returned; ss_family tells which address
    // structure is held.
    if (!ParseMacTcpAddress(ip.c_str(), kStreamPort, address, length)) return std::nullopt;
    return address;
}

std::optional<NetCandidate> PunchTarget(const std::vector<NetCandidate>& candidates,
                                        std::span<const Ipv4Subnet> lanSubnets) {
    // List order decides: a neighbour listed before a "srflx" entry wins over it. An IPv6
    // candidate is passed over even when marked "srflx".
    for (const NetCandidate& candidate : candidates) {
        const auto address = NumericAddress(candidate.ip);
        if (!address || address->ss_family != AF_INET) continue;
        if (candidate.type == kCandidateServerReflexive) return candidate;
        const std::uint32_t ipv4 = ntohl(reinterpret_cast<const sockaddr_in&>(*address).sin_addr.s_addr);
        const bool neighbour = IsLocalIpv4(ipv4) && std::ranges::any_of(lanSubnets, [ipv4](const Ipv4Subnet& subnet) {
                                   return subnet.Contains(ipv4);
                               });
        if (neighbour) return candidate;
    }
    return std::nullopt;
}

}  // namespace vorlyn
