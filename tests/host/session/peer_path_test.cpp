/*
 * Checks how a peer's address text is sorted into LAN or WAN, and which addresses count as this
 * machine. The first test runs a table of addresses; the second swaps the process-wide list of
 * local addresses for a known one.
 */
#include "host/session/peer_path.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/process/lan_addresses.h"

namespace vorlyn {
namespace {

struct PathCase {
    const char* address;
    ViewerPath path;
};

TEST(PeerPathTest, PrivateRangesAreLanAndEverythingElseWan) {
    // Rows sit on both sides of range edges: 172.16 and 172.31 are LAN, 172.15 and 172.32 are WAN.
    // Empty, incomplete or non-IPv4 text, even "::1", falls to WAN.
    const PathCase cases[] = {
        {"192.168.0.1", ViewerPath::kLan},   {"192.168.255.254", ViewerPath::kLan}, {"192.169.0.1", ViewerPath::kWan},
        {"10.0.0.1", ViewerPath::kLan},      {"10.255.255.255", ViewerPath::kLan},  {"11.0.0.1", ViewerPath::kWan},
        {"127.0.0.1", ViewerPath::kLan},     {"127.8.9.10", ViewerPath::kLan},      {"128.0.0.1", ViewerPath::kWan},
        {"172.16.0.1", ViewerPath::kLan},    {"172.31.255.255", ViewerPath::kLan},  {"172.15.255.255", ViewerPath::kWan},
        {"172.32.0.1", ViewerPath::kWan},    {"8.8.8.8", ViewerPath::kWan},         {"100.64.0.1", ViewerPath::kLan},
        {"", ViewerPath::kWan},              {"not an address", ViewerPath::kWan}, {"::1", ViewerPath::kWan},
        {"192.168.1", ViewerPath::kWan},     {"100.128.0.1", ViewerPath::kWan},     {"169.254.9.9", ViewerPath::kLan},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(ClassifyPeerPath(c.address), c.path) << '"' << c.address << '"';
    }
    EXPECT_STREQ(PeerPathName(ViewerPath::kLan), "LAN/loopback");
    EXPECT_STREQ(PeerPathName(ViewerPath::kWan), "WAN");
}

TEST(PeerPathTest, LoopbackIsTheLoopbackRangeOrAnAddressOfThisMachine) {
    // The list outlives this test, so it is put back at the end. A failed EXPECT carries on to
    // that line; an ASSERT would skip it.
    const auto saved = g_my_lan_ips;
    g_my_lan_ips = {"192.168.7.20"};
    EXPECT_TRUE(IsLoopbackPeer("127.0.0.1"));
    EXPECT_TRUE(IsLoopbackPeer("127.200.0.3"));
    EXPECT_TRUE(IsLoopbackPeer("192.168.7.20"));
    EXPECT_FALSE(IsLoopbackPeer("192.168.7.21"));
    EXPECT_FALSE(IsLoopbackPeer(""));
    g_my_lan_ips = saved;
}

}  // namespace
}  // namespace vorlyn
