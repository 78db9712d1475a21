#include "net/lan_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "foundation/logger.h"

namespace vorlyn {

std::vector<std::string> LanIpv4Addresses(const ifaddrs* interfaces) {
    std::vector<std::string> addresses;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & (IFF_UP | IFF_LOOPBACK)) != IFF_UP) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) == nullptr) continue;
        addresses.emplace_back(text);
    }
    return addresses;
}

void RefreshLocalLanIps() {
    const auto& log = common::Logger::GetCoreLogger();
    g_my_lan_ips.clear();
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) {
        log->warn("[NET-ID] getifaddrs failed; keeping previous LAN IP '{}'", g_my_lan_ip);
        return;
    }
    g_my_lan_ips = LanIpv4Addresses(interfaces);
    ::freeifaddrs(interfaces);

    if (!g_my_lan_ips.empty()) g_my_lan_ip = g_my_lan_ips.front();
    log->info("[NET-ID] Local IPv4 addresses ({}): {}", g_my_lan_ips.size(),
              g_my_lan_ips.empty() ? std::string("<none>") : fmt::format("{}", fmt::join(g_my_lan_ips, ", ")));
}

}  // namespace vorlyn
