#pragma once

// What a rendezvous introduction ("peer_info") carries, read defensively: the server is outside this
// system, so every field is bounded and checked before it reaches a socket, a datagram or a log line.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/address_scope.h"

namespace vorlyn {

// One route candidate of the peer: a numeric IPv4 or IPv6 address text, a port of 1 to 65535 and the
// kind ("srflx" marks the peer's public address as the server saw it).
struct NetCandidate {
    std::string ip;
    std::uint16_t port = 0;
    std::string type;
    bool operator==(const NetCandidate&) const = default;
};

inline constexpr std::string_view kCandidateServerReflexive = "srflx";
// Longest session id or token accepted, and most candidates taken from one introduction.
inline constexpr std::size_t kMaxSessionTextBytes = 64;
inline constexpr std::size_t kMaxCandidates = 16;

// The candidates of one "peer_info" line, in order. A candidate is taken only with a numeric "ip", a
// "port" of 1 to 65535 written as plain digits and, if present, a short "type" of letters and digits;
// anything else (and anything past kMaxCandidates) is skipped. Never throws.
std::vector<NetCandidate> ParsePeerInfoCandidates(std::string_view line);

// A session id or token that may go onto the relay's pairing line and into punch datagrams: 1 to
// kMaxSessionTextBytes bytes of ASCII letters, digits, "-", "_" and ".". (No ":", which separates
// the fields of a punch datagram, and no line feed, which ends the pairing line.)
bool IsSafeSessionText(std::string_view text);

// Exactly nine ASCII digits.
bool IsDeviceIdText(std::string_view text);

// The parsed stream address of a numeric candidate address, or empty.
std::optional<sockaddr_storage> NumericAddress(const std::string& ip);

// The address the host side punches towards: the first numeric IPv4 candidate that the server saw
// ("srflx"), or that is a local address (address_scope.h) inside one of `lanSubnets`, this host's own
// networks. Any other address is only what the peer stated, so it is never punched at: a stranger
// could name anyone's.
std::optional<NetCandidate> PunchTarget(const std::vector<NetCandidate>& candidates,
                                        std::span<const Ipv4Subnet> lanSubnets);

}  // namespace vorlyn
