#pragma once

#include <string>
#include <vector>

namespace vorlyn {

// This Mac's first LAN IPv4 address as dotted text; "127.0.0.1" until a refresh finds one.
extern std::string g_my_lan_ip;
// All LAN IPv4 addresses in the order the system lists its interfaces (duplicates kept);
// initially the single entry "127.0.0.1".
extern std::vector<std::string> g_my_lan_ips;

// Both are written by RefreshLocalLanIps (net/lan_addresses.h) at start-up, on one thread, before
// anything reads them; readers take them without a lock.

}  // namespace vorlyn
