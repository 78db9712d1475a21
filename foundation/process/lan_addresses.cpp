#include "foundation/process/lan_addresses.h"

namespace vorlyn {

std::string g_my_lan_ip = "127.0.0.1";
std::vector<std::string> g_my_lan_ips = {"127.0.0.1"};

}  // namespace vorlyn
