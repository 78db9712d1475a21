#include "net/lan_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "tests/net/quiet_log.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

// A hand-built interface list, linked in the order entries are added.
class FakeInterfaces {
public:
    void Add(const char* name, unsigned flags, const char* ipv4, const char* netmask = nullptr) {
        Link(name, flags, Ipv4(ipv4));
        if (netmask != nullptr) entries_.back().ifa_netmask = Ipv4(netmask);
    }
    void AddIpv6(const char* name, unsigned flags, const char* ipv6) {
        sockaddr_in6& address = v6_.emplace_back();
        address.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, ipv6, &address.sin6_addr);
        Link(name, flags, reinterpret_cast<sockaddr*>(&address));
    }
    void AddWithoutAddress(const char* name, unsigned flags) { Link(name, flags, nullptr); }

    const ifaddrs* Head() const { return entries_.empty() ? nullptr : &entries_.front(); }

private:
    void Link(const char* name, unsigned flags, sockaddr* address) {
        ifaddrs& entry = entries_.emplace_back();
        entry.ifa_name = const_cast<char*>(name);
        entry.ifa_flags = flags;
        entry.ifa_addr = address;
        if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &entry;
    }

    sockaddr* Ipv4(const char* text) {
        sockaddr_in& address = v4_.emplace_back();
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, text, &address.sin_addr);
        return reinterpret_cast<sockaddr*>(&address);
    }

    // Deques keep element addresses stable as entries are added.
    std::deque<ifaddrs> entries_;
    std::deque<sockaddr_in> v4_;
    std::deque<sockaddr_in6> v6_;
};

TEST(LanIpv4Addresses, ListsUpNonLoopbackIpv4InOrder) {
    FakeInterfaces list;
    list.Add("lo", IFF_UP | IFF_LOOPBACK | IFF_RUNNING, "127.0.0.1");
    list.Add("en0", IFF_UP | IFF_RUNNING, "192.168.1.20");
    list.AddIpv6("en0", IFF_UP | IFF_RUNNING, "fe80::1");
    list.Add("en1", 0, "10.9.9.9");                    // down
    list.Add("en2", IFF_LOOPBACK, "127.0.0.2");        // loopback and down
    list.AddWithoutAddress("utun0", IFF_UP);
    list.Add("en3", IFF_UP, "10.0.0.5");               // not running: still listed
    list.Add("bridge0", IFF_UP | IFF_RUNNING, "192.168.1.20");  // duplicates stay
    EXPECT_EQ(LanIpv4Addresses(list.Head()),
              (std::vector<std::string>{"192.168.1.20", "10.0.0.5", "192.168.1.20"}));
}

TEST(LanIpv4Addresses, EmptyWhenNothingQualifies) {
    FakeInterfaces list;
    list.Add("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1");
    list.AddIpv6("en0", IFF_UP, "2001:db8::1");
    EXPECT_TRUE(LanIpv4Addresses(list.Head()).empty());
    EXPECT_TRUE(LanIpv4Addresses(nullptr).empty());
}

TEST(LanIpv4Subnets, TakesTheSameInterfacesWithTheirNetmasks) {
    FakeInterfaces list;
    list.Add("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0");
    list.Add("en0", IFF_UP, "192.168.1.20", "255.255.255.0");
    list.Add("en1", 0, "10.9.9.9", "255.0.0.0");  // down
    list.Add("en2", IFF_UP, "10.0.0.5");          // no netmask
    list.Add("ppp0", IFF_UP, "100.70.1.2", "255.255.255.255");
    const std::vector<Ipv4Subnet> subnets = LanIpv4Subnets(list.Head());
    ASSERT_EQ(subnets.size(), 2u);
    EXPECT_EQ(subnets[0].network, 0xC0A80114u);
    EXPECT_EQ(subnets[0].mask, 0xFFFFFF00u);
    EXPECT_EQ(subnets[1].network, 0x64460102u);
    EXPECT_EQ(subnets[1].mask, 0xFFFFFFFFu);
    EXPECT_TRUE(LanIpv4Subnets(nullptr).empty());
}

// Every LAN address the system lists lies in one of the subnets read from the same list.
TEST(LanIpv4Subnets, CoverThisMachinesAddresses) {
    ifaddrs* interfaces = nullptr;
    ASSERT_EQ(::getifaddrs(&interfaces), 0);
    const std::vector<std::string> addresses = LanIpv4Addresses(interfaces);
    ::freeifaddrs(interfaces);
    const std::vector<Ipv4Subnet> subnets = LocalIpv4Subnets();
    for (const std::string& address : addresses) {
        in_addr parsed{};
        ASSERT_EQ(::inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
        const std::uint32_t ipv4 = ntohl(parsed.s_addr);
        EXPECT_TRUE(std::ranges::any_of(subnets, [ipv4](const Ipv4Subnet& subnet) { return subnet.Contains(ipv4); }))
            << address;
    }
}

// Addresses of this machine's loopback interfaces, from the system's own list.
std::set<std::string> LoopbackAddresses() {
    std::set<std::string> loopback;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) return loopback;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_LOOPBACK) == 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof(text));
        loopback.insert(text);
    }
    ::freeifaddrs(interfaces);
    return loopback;
}

TEST(RefreshLocalLanIps, ListsThisMachinesAddressesWithoutLoopback) {
    test::LogCapture capture;
    g_my_lan_ip = "sentinel";
    g_my_lan_ips = {"stale"};
    RefreshLocalLanIps();

    const std::set<std::string> loopback = LoopbackAddresses();
    for (const std::string& address : g_my_lan_ips) {
        in_addr parsed{};
        EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
        EXPECT_FALSE(loopback.contains(address)) << address;
    }
    std::string joined;
    for (const std::string& address : g_my_lan_ips) joined += (joined.empty() ? "" : ", ") + address;
    if (g_my_lan_ips.empty()) {
        EXPECT_EQ(g_my_lan_ip, "sentinel") << "no address found: the previous one stays";
        joined = "<none>";
    } else {
        EXPECT_EQ(g_my_lan_ip, g_my_lan_ips.front());
    }
    EXPECT_TRUE(capture.Contains("[NET-ID] Local IPv4 addresses (" + std::to_string(g_my_lan_ips.size()) +
                                 "): " + joined));
    g_my_lan_ip = "127.0.0.1";
    g_my_lan_ips = {"127.0.0.1"};
}

}  // namespace
}  // namespace vorlyn
