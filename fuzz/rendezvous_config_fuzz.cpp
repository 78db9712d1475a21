// libFuzzer target: the reader of the deployment's rendezvous file, over one whole file. What it accepts
// names a numeric IPv4 host and ports from 1 to 65535, and the same settings written back as a file of
// their own read back unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/connect/rendezvous_config_format.h"

namespace {

using namespace vorlyn;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

std::string Written(const RendezvousEndpoints& endpoints) {
    return "host=" + endpoints.host + "\nsignaling_port=" + std::to_string(endpoints.signalingPort) +
           "\nprobe_port=" + std::to_string(endpoints.probePort) +
           "\nrelay_port=" + std::to_string(endpoints.relayPort) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 2 * kMaxRendezvousConfigBytes) return -1;
    const auto parsed = ParseRendezvousConfig(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) {
        Require(!parsed.error().message.empty());
        return 0;
    }
    Require(size <= kMaxRendezvousConfigBytes);
    Require(IsNumericIpv4(parsed->host));
    Require(parsed->signalingPort != 0 && parsed->probePort != 0 && parsed->relayPort != 0);
    const auto again = ParseRendezvousConfig(Written(*parsed));
    Require(again.has_value() && again->host == parsed->host && again->signalingPort == parsed->signalingPort &&
            again->probePort == parsed->probePort && again->relayPort == parsed->relayPort);
    return 0;
}
