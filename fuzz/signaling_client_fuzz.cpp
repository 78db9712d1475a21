// libFuzzer target: the signaling client's reading of what the rendezvous server sends, a run of lines as
// the client's buffer holds them. Each line gives its "type" and the texts of that type, read as the
// client reads them; a register_ack token the client would echo must come back out of the server's probe
// reader unchanged, and an introduction's candidates stay within their bounds.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/connect/peer_info.h"
#include "net/connect/signaling_client.h"
#include "net/connect/signaling_lines.h"
#include "tools/rendezvous/safe_text.h"
#include "tools/rendezvous/signaling_messages.h"

namespace {

using namespace vorlyn;

constexpr std::size_t kMaxInput = 64 * 1024;
constexpr std::string_view kOwnId = "123456789";

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

void ReadRegisterAck(const std::string& line) {
    const std::string token = JsonExtractString(line, "token");
    if (!IsSafeEchoedToken(token) || !rendezvous::IsSafeToken(token)) return;
    const auto probe = rendezvous::ParseProbe(UdpProbeDatagram(std::string(kOwnId), token));
    Require(probe.has_value() && probe->token == token && probe->id == kOwnId);
}

void ReadPeerInfo(const std::string& line) {
    for (const char* key : {"session_id", "session_token", "peer_id", "role"}) {
        Require(JsonExtractString(line, key).size() <= line.size());
    }
    const std::vector<NetCandidate> candidates = ParsePeerInfoCandidates(line);
    Require(candidates.size() <= kMaxCandidates);
    for (const NetCandidate& candidate : candidates) {
        Require(candidate.port != 0 && NumericAddress(candidate.ip).has_value());
    }
}

void ReadLine(const std::string& line) {
    const std::string type = JsonExtractString(line, "type");
    if (type == "register_ack") ReadRegisterAck(line);
    if (type == "peer_info") ReadPeerInfo(line);
    if (type == "error") Require(JsonExtractString(line, "message").size() < line.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    const std::string buffer(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
        if (end - start > kMaxSignalingLineBytes) return 0;
        if (end > start) ReadLine(buffer.substr(start, end - start));
    }
    return 0;
}
