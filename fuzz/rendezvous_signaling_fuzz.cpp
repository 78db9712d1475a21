// libFuzzer target: the rendezvous server's reading of what clients send, one TCP line (without its line
// feed) and the same bytes as a "udp_probe" datagram. Whatever it accepts is safe to write back: the
// texts pass the line writers, an announced address is kept only when it is a local one, and it travels
// through a "peer_info" line to the client's candidate reader unchanged.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "foundation/address_scope.h"
#include "net/connect/peer_info.h"
#include "tools/rendezvous/safe_text.h"
#include "tools/rendezvous/signaling_messages.h"

namespace {

using namespace vorlyn;
using namespace vorlyn::rendezvous;

constexpr std::size_t kMaxInput = 64 * 1024;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

void CheckRegister(const RegisterRequest& request) {
    Require(IsSafeToken(request.id));
    if (!request.local) return;
    Require(request.local->port != 0);
    Require(IsLocalAddressText(request.local->ip));
    const Introduction introduction{.sessionId = "s1",
                                    .sessionToken = "t1",
                                    .peerId = request.id,
                                    .role = kRoleHost,
                                    .candidates = {{*request.local, kCandidateAnnounced}}};
    const auto line = PeerInfoLine(introduction);
    Require(line.has_value());
    const std::vector<NetCandidate> read = ParsePeerInfoCandidates(*line);
    Require(read.size() == 1 && read[0].ip == request.local->ip && read[0].port == request.local->port &&
            read[0].type == kCandidateAnnounced);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const Request request = ParseRequest(text);
    if (const auto* registered = std::get_if<RegisterRequest>(&request)) CheckRegister(*registered);
    if (const auto* connect = std::get_if<ConnectRequest>(&request)) Require(IsSafeToken(connect->targetId));

    if (const auto probe = ParseProbe(text)) {
        Require(IsSafeToken(probe->id) && IsSafeToken(probe->token));
        Require(RegisterAckLine(probe->token).has_value());
    }
    return 0;
}
