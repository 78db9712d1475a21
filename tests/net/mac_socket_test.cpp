#include "net/mac_socket.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/net/loopback_sockets.h"

namespace vorlyn {
namespace {

using test::BoundLoopbackSocket;
using test::kLoopback;
using test::PortOf;

std::int64_t SteadyNowMs() { return platform::SteadyNanoseconds() / 1'000'000; }

std::size_t OpenDescriptorCount() {
    const std::filesystem::directory_iterator entries("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

struct AddressParseCase {
    const char* name;
    const char* host;
    int family;  // 0: refused with EINVAL
    const char* canonical;
};

class ParseMacTcpAddressTest : public testing::TestWithParam<AddressParseCase> {};

TEST_P(ParseMacTcpAddressTest, AcceptsOnlyNumericAddresses) {
    const AddressParseCase& c = GetParam();
    sockaddr_storage out;
    std::memset(&out, 0xAB, sizeof(out));
    socklen_t length = 0;
    errno = 0;
    const bool parsed = ParseMacTcpAddress(c.host, 9876, out, length);
    if (c.family == 0) {
        EXPECT_FALSE(parsed);
        EXPECT_EQ(errno, EINVAL);
        return;
    }
    ASSERT_TRUE(parsed) << "errno " << errno;
    ASSERT_EQ(out.ss_family, c.family);
    char text[INET6_ADDRSTRLEN] = {};
    if (c.family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(out);
        EXPECT_EQ(length, sizeof(sockaddr_in));
        EXPECT_EQ(ntohs(v4.sin_port), 9876);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
    } else {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(out);
        EXPECT_EQ(length, sizeof(sockaddr_in6));
        EXPECT_EQ(ntohs(v6.sin6_port), 9876);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
    }
    EXPECT_STREQ(text, c.canonical);
    // Zero-filled beyond the copied address.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&out);
    for (std::size_t i = length; i < sizeof(out); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseMacTcpAddressTest,
    testing::Values(AddressParseCase{"Ipv4", "192.168.1.20", AF_INET, "192.168.1.20"},
                    AddressParseCase{"Ipv6", "2001:db8::7", AF_INET6, "2001:db8::7"},
                    AddressParseCase{"Ipv6Loopback", "::1", AF_INET6, "::1"},
                    AddressParseCase{"BracketedIpv6", "[2001:db8::7]", AF_INET6, "2001:db8::7"},
                    AddressParseCase{"TrimmedWhitespace", " \t\r\n10.0.0.1\n\r\t ", AF_INET, "10.0.0.1"},
                    AddressParseCase{"TrimmedBracketed", "  [::1]\n", AF_INET6, "::1"},
                    AddressParseCase{"HostName", "localhost", 0, nullptr},
                    AddressParseCase{"DotLocalName", "office-mac.local", 0, nullptr},
                    AddressParseCase{"Ipv4WithPort", "1.2.3.4:9876", 0, nullptr},
                    AddressParseCase{"BracketedIpv6WithPort", "[::1]:9876", 0, nullptr},
                    AddressParseCase{"UnclosedBracket", "[::1", 0, nullptr},
                    AddressParseCase{"EmptyBrackets", "[]", 0, nullptr},
                    AddressParseCase{"BracketedIpv4Mapped", "[::ffff:1.2.3.4]", AF_INET6, "::ffff:1.2.3.4"},
                    AddressParseCase{"LinkLocalWithoutZone", "fe80::1", 0, nullptr},
                    AddressParseCase{"BracketedLinkLocalWithoutZone", "[fe80::1]", 0, nullptr},
                    AddressParseCase{"UpperLinkLocalRangeWithoutZone", "febf::1", 0, nullptr},
                    AddressParseCase{"JustAboveLinkLocal", "fec0::1", AF_INET6, "fec0::1"},
                    AddressParseCase{"IdGroupedWithDots", "123.456.789", 0, nullptr},
                    AddressParseCase{"Empty", "", 0, nullptr},
                    AddressParseCase{"OnlyWhitespace", " \t\r\n", 0, nullptr}),
    [](const testing::TestParamInfo<AddressParseCase>& info) { return std::string(info.param.name); });

TEST(ParseMacTcpAddress, RefusesNullHost) {
    sockaddr_storage out{};
    socklen_t length = 0;
    errno = 0;
    EXPECT_FALSE(ParseMacTcpAddress(nullptr, 9876, out, length));
    EXPECT_EQ(errno, EINVAL);
}

TEST(ParseMacTcpAddress, AcceptsLinkLocalWithZone) {
    const unsigned loopbackIndex = ::if_nametoindex("lo");
    if (loopbackIndex == 0) GTEST_SKIP() << "no interface named lo on this machine";
    for (const char* host : {"fe80::1%lo", "[fe80::1%lo]"}) {
        sockaddr_storage out{};
        socklen_t length = 0;
        ASSERT_TRUE(ParseMacTcpAddress(host, 9876, out, length)) << host << ": errno " << errno;
        ASSERT_EQ(out.ss_family, AF_INET6);
        EXPECT_EQ(reinterpret_cast<const sockaddr_in6&>(out).sin6_scope_id, loopbackIndex) << host;
    }
}

TEST(ConnectMacTcp, TimeoutBelowOneMillisecondFailsWithoutCreatingASocket) {
    for (const int timeout : {0, -1}) {
        const std::size_t before = OpenDescriptorCount();
        errno = 0;
        EXPECT_EQ(ConnectMacTcp(kLoopback, 9876, timeout), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(OpenDescriptorCount(), before) << "timeout " << timeout;
    }
}

TEST(ConnectMacTcp, HostNameFailsWithEinvalWithoutASocket) {
    const std::size_t before = OpenDescriptorCount();
    errno = 0;
    EXPECT_EQ(ConnectMacTcp("localhost", 9876, 1000), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(ConnectMacTcp, RefusedPortFailsBeforeTheDeadline) {
    // Bound but not listening: the port is ours and answers a connect with a reset.
    MacSocket reserved = BoundLoopbackSocket(SOCK_STREAM);
    ASSERT_TRUE(reserved.Valid());
    const std::size_t before = OpenDescriptorCount();
    const std::int64_t start = SteadyNowMs();
    errno = 0;
    EXPECT_EQ(ConnectMacTcp(kLoopback, PortOf(reserved.Get()), 5000), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_LT(SteadyNowMs() - start, 5000);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(ConnectMacTcp, SuccessGivesABlockingSocketWithNoDelay) {
    MacSocket listener = BoundLoopbackSocket(SOCK_STREAM);
    ASSERT_TRUE(listener.Valid());
    ASSERT_EQ(::listen(listener.Get(), 1), 0);

    MacSocket connected(ConnectMacTcp(kLoopback, PortOf(listener.Get()), 2000));
    ASSERT_TRUE(connected.Valid()) << "errno " << errno;
    EXPECT_EQ(::fcntl(connected.Get(), F_GETFL, 0) & O_NONBLOCK, 0);
    int noDelay = 0;
    socklen_t length = sizeof(noDelay);
    ASSERT_EQ(::getsockopt(connected.Get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);

    // Connected to our listener: a byte crosses.
    MacSocket accepted(::accept(listener.Get(), nullptr, nullptr));
    ASSERT_TRUE(accepted.Valid());
    ASSERT_EQ(::send(connected.Get(), "x", 1, MSG_NOSIGNAL), 1);
    char byte = 0;
    EXPECT_EQ(::recv(accepted.Get(), &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'x');
}

TEST(ConnectMacTcp, SilentPeerFailsWithEtimedoutAfterTheDeadline) {
    // A listener that never accepts: once its queue is full, further handshakes get no answer.
    MacSocket listener = BoundLoopbackSocket(SOCK_STREAM);
    ASSERT_TRUE(listener.Valid());
    ASSERT_EQ(::listen(listener.Get(), 0), 0);
    const std::uint16_t port = PortOf(listener.Get());

    constexpr int kTimeoutMs = 300;
    std::vector<MacSocket> queued;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::size_t before = OpenDescriptorCount();
        const std::int64_t start = SteadyNowMs();
        errno = 0;
        const int fd = ConnectMacTcp(kLoopback, port, kTimeoutMs);
        if (fd >= 0) {
            queued.emplace_back(fd);
            continue;
        }
        EXPECT_EQ(errno, ETIMEDOUT);
        EXPECT_GE(SteadyNowMs() - start, kTimeoutMs);
        EXPECT_EQ(OpenDescriptorCount(), before);
        return;
    }
    GTEST_SKIP() << "this system accepted every handshake; no silent peer on loopback";
}

TEST(MacSocket, ClosesOnceAndReleaseHandsOver) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        MacSocket owner(fds[0]);
        errno = EDOM;
    }
    EXPECT_EQ(errno, EDOM) << "closing must keep errno";
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "owner did not close";

    int released = -1;
    {
        MacSocket owner(fds[1]);
        MacSocket moved(std::move(owner));
        EXPECT_FALSE(owner.Valid());
        released = moved.Release();
        EXPECT_FALSE(moved.Valid());
    }
    EXPECT_NE(::fcntl(released, F_GETFD), -1) << "a released descriptor must stay open";
    ::close(released);
}

}  // namespace
}  // namespace vorlyn
