#include "net/lan_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "foundation/logger.h"

namespace vorlyn {

namespace {

bool IsLanIpv4(const ifaddrs& entry) {
    return entry.ifa_addr != nullptr && entry.ifa_addr->sa_family == AF_INET &&
           (entry.ifa_flags & (IFF_UP | IFF_LOOPBACK)) == IFF_UP;
}

std::uint32_t Ipv4Of(const sockaddr* address) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

}  // namespace

std::vector<std::string> LanIpv4Addresses(const ifaddrs* interfaces) {
    std::vector<std::string> addresses;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (!IsLanIpv4(*entry)) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) == nullptr) continue;
        addresses.emplace_back(text);
    }
    return addresses;
}

std::vector<Ipv4Subnet> LanIpv4Subnets(const ifaddrs* interfaces) {
    std::vector<Ipv4Subnet> subnets;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (!IsLanIpv4(*entry) || entry->ifa_netmask == nullptr || entry->ifa_netmask->sa_family != AF_INET) continue;
        subnets.push_back({Ipv4Of(entry->ifa_addr), Ipv4Of(entry->ifa_netmask)});
    }
    return subnets;
}

std::vector<Ipv4Subnet> LocalIpv4Subnets() {
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) return {};
    std::vector<Ipv4Subnet> subnets = LanIpv4Subnets(interfaces);
    ::freeifaddrs(interfaces);
    return subnets;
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
