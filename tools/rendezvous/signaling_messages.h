#pragma once

// The lines of the signaling protocol and the "udp_probe" datagram: what the server reads and the exact
// form of what it writes. Clients read replies with a substring scan, not a JSON parser, so every line
// is written without whitespace, with the message's own "type" first (candidates carry a nested "type"),
// and every string value is checked to hold nothing that could end it early or look like a key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorlyn::rendezvous {

// TCP port of the clients' session listener, announced by "register" as "lan_port".
inline constexpr std::uint16_t kClientStreamPort = 9876;

struct Endpoint {
    std::string ip;
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

// "register": the client's ID and the local address it announced ("lan_ip", "lan_port"), kept only when
// it is a local address (foundation/address_scope.h).
struct RegisterRequest {
    std::string id;
    std::optional<Endpoint> local;
};
struct HeartbeatRequest {};
// "connect_request": introduce the sender to "target_id".
struct ConnectRequest {
    std::string targetId;
};
// Not a JSON object with a string "type", or a type the server does not serve: ignored.
struct IgnoredLine {};
// A served type whose members are missing, of the wrong kind or unsafe to write back.
struct MalformedRequest {};

using Request = std::variant<IgnoredLine, MalformedRequest, RegisterRequest, HeartbeatRequest, ConnectRequest>;

// Reads one line (without its line feed). Never throws.
Request ParseRequest(std::string_view line);

// "udp_probe": {"type":"udp_probe","id":...,"token":...}; its source address is the client's public one.
struct Probe {
    std::string id;
    std::string token;
};

// Empty for anything but a well-formed probe with safe "id" and "token". Never throws.
std::optional<Probe> ParseProbe(std::string_view datagram);

inline constexpr std::string_view kRoleViewer = "viewer";        // the side that sent "connect_request"
inline constexpr std::string_view kRoleHost = "host";            // the side that was asked for
inline constexpr std::string_view kCandidateAnnounced = "host";  // "lan_ip" and "lan_port" of "register"
inline constexpr std::string_view kCandidateObserved = "srflx";  // the source address of "udp_probe"

struct Candidate {
    Endpoint endpoint;
    std::string_view type;
};

// One side's "peer_info": the session both sides share and the other side's candidates.
struct Introduction {
    std::string sessionId;
    std::string sessionToken;
    std::string peerId;
    std::string_view role;
    std::vector<Candidate> candidates;
};

// Error texts. The client shows every message but "id_in_use" to the user as the reason the dial failed.
inline constexpr std::string_view kErrorIdInUse = "id_in_use";
inline constexpr std::string_view kErrorTargetOffline = "The device is offline or unknown.";
inline constexpr std::string_view kErrorOwnId = "That is this device's own ID.";
inline constexpr std::string_view kErrorNotRegistered = "Register before asking for a connection.";
inline constexpr std::string_view kErrorMalformed = "Malformed request.";
inline constexpr std::string_view kErrorServer = "The server could not open a session.";
inline constexpr std::string_view kErrorTooManyRequests = "Too many connection requests. Try again in a minute.";

// Each line ends with its line feed. Empty when a text is not safe to write (see safe_text.h; an error
// message may hold spaces but no quote, backslash or control byte).
std::optional<std::string> RegisterAckLine(std::string_view token);
std::string HeartbeatAckLine();
std::optional<std::string> ErrorLine(std::string_view message);
std::optional<std::string> PeerInfoLine(const Introduction& introduction);

}  // namespace vorlyn::rendezvous
