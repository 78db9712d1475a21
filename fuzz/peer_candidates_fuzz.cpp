// libFuzzer target: the candidate list of a rendezvous introduction ("peer_info"), one line. Every
// candidate taken has a numeric address and a port; written back by the server's line writer (when its
// texts are safe for it) and read again, the list comes back the same; the punch target is one of the
// IPv4 candidates, and one the server saw or a local address.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/connect/peer_info.h"
#include "tools/rendezvous/safe_text.h"
#include "tools/rendezvous/signaling_messages.h"

namespace {

using namespace vorlyn;

constexpr std::size_t kMaxInput = 64 * 1024;
// A host on 192.168.1.0/24 and on 0.0.0.0/0 (as a default route would look if taken for a subnet).
constexpr Ipv4Subnet kLanSubnets[] = {{0xC0A80114, 0xFFFFFF00}, {0, 0}};

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

void RequireRoundTrip(const std::vector<NetCandidate>& candidates) {
    rendezvous::Introduction introduction{.sessionId = "s1", .sessionToken = "t1", .peerId = "123456789",
                                          .role = rendezvous::kRoleViewer};
    for (const NetCandidate& candidate : candidates) {
        if (!rendezvous::IsSafeToken(candidate.ip) || !rendezvous::IsSafeToken(candidate.type)) return;
        introduction.candidates.push_back({{candidate.ip, candidate.port}, candidate.type});
    }
    const auto line = rendezvous::PeerInfoLine(introduction);
    Require(line.has_value());
    Require(ParsePeerInfoCandidates(*line) == candidates);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const std::vector<NetCandidate> candidates = ParsePeerInfoCandidates(line);
    Require(candidates.size() <= kMaxCandidates);
    for (const NetCandidate& candidate : candidates) {
        Require(candidate.port != 0);
        const auto address = NumericAddress(candidate.ip);
        Require(address.has_value());
        static_cast<void>(IsLocalAddress(*address));
    }
    RequireRoundTrip(candidates);
    if (const auto target = PunchTarget(candidates, kLanSubnets)) {
        Require(std::ranges::find(candidates, *target) != candidates.end());
        const auto address = NumericAddress(target->ip);
        Require(address->ss_family == AF_INET);
        Require(target->type == kCandidateServerReflexive || IsLocalAddress(*address));
    }
    return 0;
}
