#pragma once

// Which addresses stay on a local network. One rule for every decision between local and public: the
// order in which a viewer tries a peer's addresses, which announced address the rendezvous server passes
// on, which addresses a host punches towards, and how a host classifies a viewer's path.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string_view>

namespace vorlyn {

// IPv4 in host byte order: private (10/8, 172.16/12, 192.168/16), shared (100.64/10), link-local
// (169.254/16) or loopback (127/8).
bool IsLocalIpv4(std::uint32_t address);

// An IPv4 address as above, or IPv6 unique-local (fc00::/7), link-local (fe80::/10) or loopback (::1); an
// IPv4-mapped IPv6 address counts as its IPv4 address. False for any other family.
bool IsLocalAddress(const sockaddr_storage& address);

// The same for a numeric IPv4 or IPv6 text without zone or brackets; false for any other text.
bool IsLocalAddressText(std::string_view text);

// One IPv4 subnet, in host byte order.
struct Ipv4Subnet {
    std::uint32_t network = 0;
    std::uint32_t mask = 0;
    bool Contains(std::uint32_t address) const { return (address & mask) == (network & mask); }
};

}  // namespace vorlyn
