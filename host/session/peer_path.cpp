#include "host/session/peer_path.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "foundation/process/lan_addresses.h"

namespace vorlyn {

std::string PeerAddress(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.ss_family != AF_INET) {
        return {};
    }
    std::array<char, INET_ADDRSTRLEN> text{};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size()) == nullptr) return {};
    return text.data();
}

ViewerPath ClassifyPeerPath(const std::string& address) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return ViewerPath::kWan;
    const std::uint32_t host = ntohl(parsed.s_addr);
    struct Range {
        std::uint32_t network;
        std::uint32_t mask;
    };
    static constexpr Range kLocalRanges[] = {
        {0xC0A80000, 0xFFFF0000},  // 192.168.0.0/16
        {0x0A000000, 0xFF000000},  // 10.0.0.0/8
        {0x7F000000, 0xFF000000},  // 127.0.0.0/8
        {0xAC100000, 0xFFF00000},  // 172.16.0.0/12
    };
    const bool local = std::ranges::any_of(kLocalRanges, [host](const Range& range) {
        return (host & range.mask) == range.network;
    });
    return local ? ViewerPath::kLan : ViewerPath::kWan;
}

const char* PeerPathName(ViewerPath path) { return path == ViewerPath::kLan ? "LAN/loopback" : "WAN"; }

bool IsLoopbackPeer(const std::string& address) {
    if (address.empty()) return false;
    return address.starts_with("127.") || std::ranges::find(g_my_lan_ips, address) != g_my_lan_ips.end();
}

}  // namespace vorlyn
