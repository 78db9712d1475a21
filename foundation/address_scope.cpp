#include "foundation/address_scope.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

namespace vorlyn {

namespace {

// Longest numeric text: a full IPv6 address with an embedded IPv4 one.
constexpr std::size_t kMaxAddressText = INET6_ADDRSTRLEN;

constexpr Ipv4Subnet kLocalIpv4[] = {
    {0x0A000000, 0xFF000000},  // 10.0.0.0/8
    {0xAC100000, 0xFFF00000},  // 172.16.0.0/12
    {0xC0A80000, 0xFFFF0000},  // 192.168.0.0/16
    {0x64400000, 0xFFC00000},  // 100.64.0.0/10, shared (carrier-grade NAT)
    {0xA9FE0000, 0xFFFF0000},  // 169.254.0.0/16, link-local
    {0x7F000000, 0xFF000000},  // 127.0.0.0/8
};

std::uint32_t Ipv4Of(const in_addr& address) { return ntohl(address.s_addr); }

bool IsLocalIpv6(const in6_addr& address) {
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        const std::uint8_t* b = address.s6_addr + 12;
        return IsLocalIpv4(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]);
    }
    const std::uint8_t first = address.s6_addr[0];
    const std::uint8_t second = address.s6_addr[1];
    const bool uniqueLocal = (first & 0xFE) == 0xFC;
    const bool linkLocal = first == 0xFE && (second & 0xC0) == 0x80;
    return uniqueLocal || linkLocal || IN6_IS_ADDR_LOOPBACK(&address);
}

}  // namespace

bool IsLocalIpv4(std::uint32_t address) {
    return std::ranges::any_of(kLocalIpv4, [address](const Ipv4Subnet& range) { return range.Contains(address); });
}

bool IsLocalAddress(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return IsLocalIpv4(Ipv4Of(reinterpret_cast<const sockaddr_in&>(address).sin_addr));
    }
    if (address.ss_family == AF_INET6) return IsLocalIpv6(reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
    return false;
}

bool IsLocalAddressText(std::string_view text) {
    if (text.empty() || text.size() >= kMaxAddressText || text.find('\0') != std::string_view::npos) return false;
    const std::string terminated(text);
    in_addr v4{};
    if (::inet_pton(AF_INET, terminated.c_str(), &v4) == 1) return IsLocalIpv4(Ipv4Of(v4));
    in6_addr v6{};
    return ::inet_pton(AF_INET6, terminated.c_str(), &v6) == 1 && IsLocalIpv6(v6);
}

}  // namespace vorlyn
