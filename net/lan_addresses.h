#pragma once

#include <string>
#include <vector>

#include "foundation/address_scope.h"
#include "foundation/process/lan_addresses.h"

struct ifaddrs;

namespace vorlyn {

// The IPv4 addresses of an interface list that are up and not loopback, in list order.
std::vector<std::string> LanIpv4Addresses(const ifaddrs* interfaces);

// The IPv4 subnets of the same interfaces (address and netmask), in list order.
std::vector<Ipv4Subnet> LanIpv4Subnets(const ifaddrs* interfaces);
// The subnets of this machine's interfaces as the system lists them now; empty when it cannot.
std::vector<Ipv4Subnet> LocalIpv4Subnets();

// Lists this Mac's LAN addresses into the two globals and logs them. Run it at start-up on one
// thread, before anything reads the globals: they are read without a lock. When no address is found
// (or the system list cannot be read) g_my_lan_ips is left empty and g_my_lan_ip keeps its value.
void RefreshLocalLanIps();

}  // namespace vorlyn
