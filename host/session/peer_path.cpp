#include "host/session/peer_path.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>

#include "foundation/address_scope.h"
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
    return IsLocalIpv4(ntohl(parsed.s_addr)) ? ViewerPath::kLan : ViewerPath::kWan;
}

const char* PeerPathName(ViewerPath path) { return path == ViewerPath::kLan ? "LAN/loopback" : "WAN"; }

bool IsLoopbackPeer(const std::string& address) {
    if (address.empty()) return false;
    return address.starts_with("127.") || std::ranges::find(g_my_lan_ips, address) != g_my_lan_ips.end();
}

}  // namespace vorlyn
