#include "net/discovery_responder.h"
#include "net/lan_discovery_probe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <functional>

#include "foundation/process/app_running.h"
#include "foundation/process/local_device_id.h"
#include "tests/net/loopback_sockets.h"
#include "tests/net/quiet_log.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using namespace std::string_view_literals;
using test::BoundLoopbackSocket;
using test::kLoopback;
using test::LoopbackAddress;
using test::PortOf;

constexpr const char* kMyId = "620481950";

struct AnswerCase {
    const char* name;
    std::string_view datagram;
    bool answered;
};

class DiscoveryAnswerTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(DiscoveryAnswerTest, AnswersOnlyThePlainOwnId) {
    const AnswerCase& c = GetParam();
    const auto answer = DiscoveryAnswer(c.datagram, kMyId);
    if (c.answered) {
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, "OFFER:620481950");
    } else {
        EXPECT_FALSE(answer.has_value()) << *answer;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiscoveryAnswerTest,
    testing::Values(AnswerCase{"OwnId", "DISCOVER:620481950"sv, true},
                    AnswerCase{"NulEndsTheText", "DISCOVER:620481950\0junk"sv, true},
                    AnswerCase{"OtherId", "DISCOVER:620481951"sv, false},
                    AnswerCase{"TrailingNewline", "DISCOVER:620481950\n"sv, false},
                    AnswerCase{"GroupedId", "DISCOVER:620 481 950"sv, false},
                    AnswerCase{"ShorterId", "DISCOVER:62048195"sv, false},
                    AnswerCase{"NulInsideId", "DISCOVER:6204\081950"sv, false},
                    AnswerCase{"LowerCasePrefix", "discover:620481950"sv, false},
                    AnswerCase{"OfferIsNoRequest", "OFFER:620481950"sv, false},
                    AnswerCase{"PrefixOnly", "DISCOVER:"sv, false},
                    AnswerCase{"Empty", ""sv, false}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(SubnetBroadcastOf, ReplacesTheLastGroup) {
    EXPECT_EQ(SubnetBroadcastOf("192.168.1.20"), "192.168.1.255");
    EXPECT_EQ(SubnetBroadcastOf("10.0.0.1"), "10.0.0.255");
    EXPECT_EQ(SubnetBroadcastOf("1.2"), "1.255");
    EXPECT_EQ(SubnetBroadcastOf("nodots"), std::nullopt);
    EXPECT_EQ(SubnetBroadcastOf(""), std::nullopt);
}

// The responder serving a loopback port on its own thread, stopped through the run flag.
class DiscoveryResponderTest : public testing::Test {
protected:
    void SetUp() override {
        g_my_device_id_str = kMyId;
        g_appRunning = true;
        const int fd = OpenDiscoveryResponderSocket({.bindAddress = kLoopback, .port = 0});
        ASSERT_GE(fd, 0);
        port_ = PortOf(fd);
        server_ = std::thread(ServeDiscoveryRequests, fd);

        client_ = BoundLoopbackSocket(SOCK_DGRAM);
        ASSERT_TRUE(client_.Valid());
    }

    void TearDown() override {
        g_appRunning = false;
        if (server_.joinable()) server_.join();
        g_appRunning = true;
    }

    // Sends one datagram and returns the reply, or nothing within `waitMs`.
    std::optional<std::string> Ask(std::string_view datagram, int waitMs = 300) {
        const sockaddr_in to = LoopbackAddress(port_);
        EXPECT_EQ(::sendto(client_.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                           sizeof(to)),
                  static_cast<ssize_t>(datagram.size()));
        pollfd waiting{client_.Get(), POLLIN, 0};
        if (::poll(&waiting, 1, waitMs) != 1) return std::nullopt;
        char reply[512];
        const ssize_t received = ::recv(client_.Get(), reply, sizeof(reply), 0);
        if (received < 0) return std::nullopt;
        return std::string(reply, static_cast<std::size_t>(received));
    }

    LanProbeOptions ProbeOptions() const {
        return {.port = port_, .broadcastAddress = kLoopback, .includeSubnetBroadcast = false};
    }

    std::uint16_t port_ = 0;
    std::thread server_;
    MacSocket client_;
};

TEST_F(DiscoveryResponderTest, AnswersItsOwnIdBackToTheSender) {
    EXPECT_EQ(Ask("DISCOVER:620481950"), "OFFER:620481950");
    // Several requests from one viewer each get their answer.
    EXPECT_EQ(Ask("DISCOVER:620481950"), "OFFER:620481950");
}

TEST_F(DiscoveryResponderTest, StaysSilentForOtherDatagrams) {
    for (const std::string_view datagram :
         {"DISCOVER:620481951"sv, "DISCOVER:620 481 950"sv, "DISCOVER:620481950\n"sv, "OFFER:620481950"sv}) {
        EXPECT_EQ(Ask(datagram, 150), std::nullopt) << datagram;
    }
    // Still serving after the ignored ones.
    EXPECT_EQ(Ask("DISCOVER:620481950"), "OFFER:620481950");
}

TEST_F(DiscoveryResponderTest, OversizedDatagramIsIgnored) {
    const std::string oversized = "DISCOVER:620481950" + std::string(600, 'x');
    EXPECT_EQ(Ask(oversized, 150), std::nullopt);
    EXPECT_EQ(Ask("DISCOVER:620481950"), "OFFER:620481950");
}

TEST_F(DiscoveryResponderTest, ProbeFindsTheResponderBySourceAddress) {
    EXPECT_EQ(FindDeviceOnLan(kMyId, ProbeOptions()), kLoopback);
}

TEST_F(DiscoveryResponderTest, ProbeForAnotherIdFindsNothing) {
    EXPECT_EQ(FindDeviceOnLan("620481951", ProbeOptions()), std::nullopt);
}

TEST_F(DiscoveryResponderTest, StopsWhenTheRunFlagClears) {
    g_appRunning = false;
    server_.join();
    EXPECT_EQ(Ask("DISCOVER:620481950", 100), std::nullopt);
}

// A fake responder that answers the first request with the given replies, in order.
void AnswerFirstRequestWith(int fd, const std::vector<std::string>& replies) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 2000) != 1) return;
    char request[64];
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    if (::recvfrom(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&from), &fromLength) <= 0) return;
    for (const std::string& reply : replies) {
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
    }
}

struct FirstReplyCase {
    const char* name;
    std::string_view firstReply;
    bool found;
};

class ProbeFirstReplyTest : public testing::TestWithParam<FirstReplyCase> {};

TEST_P(ProbeFirstReplyTest, OnlyTheFirstDatagramCounts) {
    const FirstReplyCase& c = GetParam();
    MacSocket fake = BoundLoopbackSocket(SOCK_DGRAM);
    ASSERT_TRUE(fake.Valid());
    // The right answer follows at once, but the search must end with the first one.
    const std::vector<std::string> replies = {std::string(c.firstReply), "OFFER:620481950"};
    std::thread responder(AnswerFirstRequestWith, fake.Get(), std::cref(replies));
    const auto found = FindDeviceOnLan(
        kMyId, {.port = PortOf(fake.Get()), .broadcastAddress = kLoopback, .includeSubnetBroadcast = false});
    responder.join();
    if (c.found) {
        EXPECT_EQ(found, kLoopback);
    } else {
        EXPECT_EQ(found, std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProbeFirstReplyTest,
    testing::Values(FirstReplyCase{"Exact", "OFFER:620481950"sv, true},
                    FirstReplyCase{"NulEndsTheReply", "OFFER:620481950\0tail"sv, true},
                    FirstReplyCase{"OtherId", "OFFER:620481951"sv, false},
                    FirstReplyCase{"TrailingNewline", "OFFER:620481950\n"sv, false},
                    FirstReplyCase{"Grouped", "OFFER:620 481 950"sv, false},
                    FirstReplyCase{"EchoedRequest", "DISCOVER:620481950"sv, false}),
    [](const testing::TestParamInfo<FirstReplyCase>& info) { return std::string(info.param.name); });

TEST(LanProbe, SilentNetworkEndsAfterTheWait) {
    MacSocket silent = BoundLoopbackSocket(SOCK_DGRAM);
    ASSERT_TRUE(silent.Valid());
    EXPECT_EQ(FindDeviceOnLan(kMyId, {.port = PortOf(silent.Get()),
                                      .broadcastAddress = kLoopback,
                                      .includeSubnetBroadcast = false,
                                      .replyWait = std::chrono::milliseconds(50)}),
              std::nullopt);
}

TEST(DiscoveryResponderSocket, BindFailureIsLogged) {
    test::LogCapture capture;
    MacSocket occupied = BoundLoopbackSocket(SOCK_DGRAM);
    ASSERT_TRUE(occupied.Valid());
    const std::uint16_t port = PortOf(occupied.Get());
    EXPECT_EQ(OpenDiscoveryResponderSocket({.bindAddress = kLoopback, .port = port}), -1);
    EXPECT_TRUE(capture.Contains("[HOST] Could not bind UDP discovery port " + std::to_string(port)));
}

TEST(DiscoveryResponderSocket, AnnouncesTheBoundPort) {
    test::LogCapture capture;
    const int fd = OpenDiscoveryResponderSocket({.bindAddress = kLoopback, .port = 0});
    ASSERT_GE(fd, 0);
    const std::uint16_t port = PortOf(fd);
    ::close(fd);
    EXPECT_TRUE(capture.Contains("[HOST] Discovery responder active on UDP port " + std::to_string(port)));
}

}  // namespace
}  // namespace vorlyn
