#include "foundation/address_scope.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlyn {
namespace {

sockaddr_storage Parsed(const std::string& text) {
    sockaddr_storage address{};
    if (::inet_pton(AF_INET, text.c_str(), &reinterpret_cast<sockaddr_in&>(address).sin_addr) == 1) {
        address.ss_family = AF_INET;
    } else if (::inet_pton(AF_INET6, text.c_str(), &reinterpret_cast<sockaddr_in6&>(address).sin6_addr) == 1) {
        address.ss_family = AF_INET6;
    }
    return address;
}

// The edges of every local range, their neighbours outside, and texts that are no address.
TEST(AddressScope, LocalRangesAndTheirEdges) {
    const struct {
        const char* text;
        bool local;
    } cases[] = {
        {"10.0.0.0", true},          {"10.255.255.255", true},   {"9.255.255.255", false},
        {"11.0.0.0", false},         {"172.16.0.0", true},       {"172.31.255.255", true},
        {"172.15.255.255", false},   {"172.32.0.0", false},      {"192.168.0.1", true},
        {"192.169.0.1", false},      {"100.64.0.0", true},       {"100.127.255.255", true},
        {"100.63.255.255", false},   {"100.128.0.0", false},     {"169.254.0.1", true},
        {"169.253.255.255", false},  {"127.0.0.1", true},        {"127.255.0.9", true},
        {"198.51.100.7", false},     {"8.8.8.8", false},         {"0.0.0.0", false},
        {"224.0.0.1", false},        {"255.255.255.255", false}, {"fc00::1", true},
        {"fdff:ffff::1", true},      {"fe80::1", true},          {"febf::1", true},
        {"fec0::1", false},          {"::1", true},              {"::", false},
        {"2001:db8::1", false},      {"::ffff:172.20.1.1", true}, {"::ffff:198.51.100.7", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsLocalAddressText(c.text), c.local) << c.text;
        const sockaddr_storage address = Parsed(c.text);
        ASSERT_NE(address.ss_family, 0) << c.text;
        EXPECT_EQ(IsLocalAddress(address), c.local) << c.text;
    }
    const std::vector<std::string> notAddresses = {"",           "localhost",  "10.0.0.1:80",
                                                   "[::1]",      "fe80::1%lo", "10.0.0",
                                                   " 10.0.0.1",  std::string("10.0.0.1\0x", 10),
                                                   std::string(100, '1')};
    for (const std::string& text : notAddresses) {
        EXPECT_FALSE(IsLocalAddressText(text)) << text;
    }
    EXPECT_FALSE(IsLocalAddress(sockaddr_storage{}));
}

TEST(AddressScope, SubnetContainsItsNetworkOnly) {
    const Ipv4Subnet lan{0xC0A80114, 0xFFFFFF00};  // 192.168.1.20/24
    EXPECT_TRUE(lan.Contains(0xC0A80101));
    EXPECT_TRUE(lan.Contains(0xC0A801FF));
    EXPECT_FALSE(lan.Contains(0xC0A80201));
    const Ipv4Subnet single{0x0A000005, 0xFFFFFFFF};
    EXPECT_TRUE(single.Contains(0x0A000005));
    EXPECT_FALSE(single.Contains(0x0A000006));
}

}  // namespace
}  // namespace vorlyn
