#include "net/connect/dial_target.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "directory/connection_history.h"
#include "foundation/process/app_running.h"
#include "foundation/process/local_device_id.h"
#include "net/connect/dialled_id.h"
#include "net/device_identity.h"
#include "net/discovery_responder.h"
#include "tests/net/connect/dial_stubs.h"
#include "tests/net/connect/installed_handlers.h"
#include "tests/net/connect/ui_recorder.h"
#include "tests/net/quiet_log.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

using test::ClosingListener;
using test::DiscoveryStub;
using test::FakeSignaling;
using test::Phase;
using test::Status;
using test::UiRecorder;

constexpr const char* kId = "123456782";       // valid check digit
constexpr const char* kBadCheckId = "123456789";  // last digit does not check the first eight

constexpr const char* kNotAnId = "That is not a 9-digit ID or an address.";
constexpr const char* kUnreachable = "Could not reach that address. Try the device ID for automatic fallback.";
constexpr const char* kNotSecured = "Could not secure that connection. Try the device ID for automatic fallback.";
constexpr const char* kNoLocalReply = "No local reply - trying the relay.";

std::string ConnectRequest(const std::string& id) {
    return "{\"type\":\"connect_request\",\"target_id\":\"" + id + "\"}\n";
}

TEST(DialledIdTest, OneRuleForDiallingAndRouteChecks) {
    struct Case {
        const char* text;
        bool address;
        std::uint32_t id;
    } const cases[] = {
        {"123456782", false, 123456782},    {"123 456 782", false, 123456782}, {"123-456-782", false, 123456782},
        {"id 123456782!", false, 123456782}, {"12345678", false, 0},          {"1234567890", false, 0},
        {"", false, 0},                     {"LOCALHOST", false, 0},          {"localhost", true, 0},
        {"1.2", true, 0},                   {"123.456.782", true, 0},         {"::1", true, 0},
        // Nine digits, but an address: no host check may be asked of it.
        {"192.168.10.1", true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsAddressTarget(c.text), c.address) << c.text;
        EXPECT_EQ(DialledDeviceId(c.text), c.id) << c.text;
    }
}

// Dials against loopback stand-ins: the host port hangs up at once, the discovery port records
// requests, and a fake registered signaling connection receives rendezvous requests.
class DialTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(listener_.port(), 0);
        UseDiscoveryPort(discovery_.port());
    }
    void TearDown() override { SetDialOptionsForTesting({}); }

    void UseDiscoveryPort(std::uint16_t port) {
        DialOptions options;
        options.streamPort = listener_.port();
        options.lanProbe.port = port;
        options.lanProbe.broadcastAddress = test::kLoopback;
        options.lanProbe.includeSubnetBroadcast = false;
        SetDialOptionsForTesting(options);
    }

    // Runs one dial to its end and collects what it showed.
    void Dial(const std::string& typed) {
        std::thread(DialTarget, typed).join();
        ui_.Pump();
    }

    test::ScopedHome home_;
    test::InstalledHandlers handlers_;
    UiRecorder ui_;
    ClosingListener listener_;
    DiscoveryStub discovery_;
    test::ScopedRendezvousServer server_;
    std::optional<FakeSignaling> signaling_{std::in_place};
};

enum class Road { kHostPort, kUnreachable, kInvalid, kDeviceId };

struct DialTextCase {
    const char* name;
    std::string typed;
    Road road;
    std::string dialled;  // the address connected to, or the digits searched for
};

void PrintTo(const DialTextCase& c, std::ostream* out) { *out << c.name; }

class DialTextTest : public DialTest, public testing::WithParamInterface<DialTextCase> {};

TEST_P(DialTextTest, TypedTextTakesItsRoad) {
    const DialTextCase& c = GetParam();
    Dial(c.typed);
    const std::vector<std::string> requests = discovery_.requests();
    const std::string rendezvous = signaling_->Written();

    switch (c.road) {
        case Road::kHostPort:
            EXPECT_TRUE(ui_.Logged("[*] Connecting directly to IP " + c.dialled + "..."));
            EXPECT_EQ(listener_.accepted(), 1);
            EXPECT_EQ(ui_.phases, (std::vector<Phase>{{2, ""}, {3, "Checking the remote computer."}, {6, kNotSecured}}));
            break;
        case Road::kUnreachable:
            EXPECT_TRUE(ui_.Logged("[-] Could not connect to IP " + c.dialled));
            EXPECT_EQ(listener_.accepted(), 0);
            EXPECT_EQ(ui_.phases, (std::vector<Phase>{{2, ""}, {6, kUnreachable}}));
            EXPECT_EQ(ui_.statuses, (std::vector<Status>{{"Direct IP connection failed (Host unreachable)", true}}));
            ASSERT_FALSE(ConnectionHistory::Instance().Snapshot().empty());
            EXPECT_EQ(ConnectionHistory::Instance().Snapshot().front().target, std::wstring(c.typed.begin(), c.typed.end()));
            EXPECT_EQ(ConnectionHistory::Instance().Snapshot().front().outcome, ConnectionHistory::kFailed);
            break;
        case Road::kInvalid:
            EXPECT_EQ(ui_.activity, std::vector<std::string>{"[!] That is not a 9-digit ID or an address."});
            EXPECT_EQ(ui_.phases, (std::vector<Phase>{{6, kNotAnId}}));
            EXPECT_TRUE(ui_.statuses.empty());
            EXPECT_EQ(listener_.accepted(), 0);
            break;
        case Road::kDeviceId:
            EXPECT_TRUE(ui_.Logged("[*] Searching local network for ID " + c.dialled + "..."));
            EXPECT_EQ(requests, std::vector<std::string>{"DISCOVER:" + c.dialled});
            EXPECT_EQ(ui_.phases, (std::vector<Phase>{{1, ""}, {2, kNoLocalReply}}));
            EXPECT_EQ(ui_.statuses, (std::vector<Status>{{"Searching LAN for device...", false},
                                                         {"Connecting via Cloud Rendezvous...", false}}));
            EXPECT_EQ(rendezvous, ConnectRequest(c.dialled));
            EXPECT_TRUE(ui_.Logged("[*] Sent connection request to Cloud Rendezvous for target " + c.dialled));
            break;
    }
    if (c.road != Road::kDeviceId) {
        EXPECT_TRUE(requests.empty());
        EXPECT_EQ(rendezvous, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DialTextTest,
    testing::Values(
        DialTextCase{"Ipv4Address", "127.0.0.1", Road::kHostPort, "127.0.0.1"},
        DialTextCase{"Localhost", "localhost", Road::kHostPort, "127.0.0.1"},
        // The resolver's numeric shorthand is an address too (127.1 is 127.0.0.1).
        DialTextCase{"ShorthandAddress", "127.1", Road::kHostPort, "127.1"},
        DialTextCase{"CapitalLocalhost", "LOCALHOST", Road::kInvalid, ""},
        DialTextCase{"Empty", "", Road::kInvalid, ""},
        DialTextCase{"EightDigits", "12345678", Road::kInvalid, ""},
        DialTextCase{"TenDigits", "1234567890", Road::kInvalid, ""},
        DialTextCase{"IdGroupedWithDots", "123.456.782", Road::kUnreachable, "123.456.782"},
        DialTextCase{"AddressWithPort", "1.2.3.4:9876", Road::kUnreachable, "1.2.3.4:9876"},
        DialTextCase{"BracketedIpv6WithPort", "[::1]:9876", Road::kUnreachable, "[::1]:9876"},
        DialTextCase{"HostNameIsNeverLookedUp", "printer.local", Road::kUnreachable, "printer.local"},
        DialTextCase{"PlainId", kId, Road::kDeviceId, kId},
        DialTextCase{"IdGroupedWithSpaces", "123 456 782", Road::kDeviceId, kId},
        DialTextCase{"IdGroupedWithHyphens", "123-456-782", Road::kDeviceId, kId},
        DialTextCase{"IdWithLettersAround", "id 123456782!", Road::kDeviceId, kId},
        // The check digit is not checked when dialling: such an ID is searched and asked for like
        // any other, and since no device carries it, nobody answers.
        DialTextCase{"BadCheckDigit", kBadCheckId, Road::kDeviceId, kBadCheckId}),
    [](const testing::TestParamInfo<DialTextCase>& info) { return std::string(info.param.name); });

TEST(DialTestIds, CheckDigitsOfTheTableIds) {
    EXPECT_TRUE(identity::DeviceIdentityManager::ValidateChecksum(123456782));
    EXPECT_FALSE(identity::DeviceIdentityManager::ValidateChecksum(123456789));
}

struct ReplyCase {
    const char* name;
    std::string reply;
    bool found;
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class DiscoveryReplyTest : public DialTest, public testing::WithParamInterface<ReplyCase> {};

// Only the exact "OFFER:" and the same plain ID makes the LAN host the route.
TEST_P(DiscoveryReplyTest, OnlyTheExactOfferFindsTheHost) {
    const ReplyCase& c = GetParam();
    DiscoveryStub answering(c.reply);
    UseDiscoveryPort(answering.port());
    Dial("123 456 782");

    EXPECT_EQ(answering.requests(), std::vector<std::string>{std::string("DISCOVER:") + kId});
    EXPECT_EQ(signaling_->Written(), ConnectRequest(kId));
    if (c.found) {
        // The host answered, but its route failed the check: the ID goes to the rendezvous server.
        EXPECT_EQ(listener_.accepted(), 1);
        EXPECT_EQ(ui_.phases, (std::vector<Phase>{{1, ""},
                                                  {2, "Found on this network."},
                                                  {3, "Checking the remote computer."},
                                                  {2, "Trying another connection route."},
                                                  {2, "Direct connection unavailable - trying the relay."}}));
        EXPECT_TRUE(ui_.Logged("[+] Found device on local LAN (127.0.0.1). Connecting..."));
        EXPECT_TRUE(ui_.Logged("[!] Found it on this network, but the direct connection failed - trying Cloud "
                               "Rendezvous."));
        EXPECT_TRUE(ui_.Logged("[*] LAN connection unavailable - requesting Cloud Rendezvous connection..."));
    } else {
        EXPECT_EQ(listener_.accepted(), 0);
        EXPECT_EQ(ui_.phases, (std::vector<Phase>{{1, ""}, {2, kNoLocalReply}}));
        EXPECT_TRUE(ui_.Logged("[*] No matching LAN discovery reply - requesting Cloud Rendezvous connection..."));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiscoveryReplyTest,
    testing::Values(ReplyCase{"ExactOffer", std::string("OFFER:") + kId, true},
                    ReplyCase{"GroupedId", "OFFER:123 456 782", false},
                    ReplyCase{"TrailingNewline", std::string("OFFER:") + kId + "\n", false},
                    ReplyCase{"OtherId", "OFFER:987654325", false},
                    ReplyCase{"EchoedRequest", std::string("DISCOVER:") + kId, false}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// The real responder knows only its plain ID. A typed ID with letters around it names the same
// device, and its route is checked rather than dropped as belonging to another dial.
TEST_F(DialTest, TypedIdWithLettersReachesTheRespondingHostsCheck) {
    g_my_device_id_str = kId;
    const int fd = OpenDiscoveryResponderSocket({test::kLoopback, 0});
    ASSERT_GE(fd, 0);
    UseDiscoveryPort(test::PortOf(fd));
    std::thread responder(ServeDiscoveryRequests, fd);

    Dial("id-123-456-782");
    g_appRunning = false;
    responder.join();
    g_appRunning = true;

    EXPECT_EQ(listener_.accepted(), 1);
    EXPECT_TRUE(ui_.Showed({2, "Found on this network."}));
    EXPECT_TRUE(ui_.Showed({3, "Checking the remote computer."}));
    EXPECT_TRUE(ui_.Showed({2, "Trying another connection route."}));
}

// Without a registered signaling connection the ID dial ends once the wait for one runs out.
TEST_F(DialTest, IdNobodyAnswersEndsWithTheRelayServerMessage) {
    signaling_.reset();
    Dial(kId);

    EXPECT_EQ(ui_.phases, (std::vector<Phase>{{1, ""}, {2, kNoLocalReply}, {6, "Could not reach the relay server."}}));
    EXPECT_EQ(ui_.statuses.back(), (Status{"Cannot reach Cloud Rendezvous server. Check internet.", true}));
    EXPECT_TRUE(ui_.Logged("\n[!] Cloud rendezvous unavailable - cannot reach server."));
}

}  // namespace
}  // namespace vorlyn
