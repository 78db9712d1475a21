#include "net/connect/peer_connection_manager.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "directory/connection_history.h"
#include "net/connect/hole_punch.h"
#include "net/connect/peer_info.h"
#include "tests/net/connect/route_fixtures.h"
#include "tests/net/connect/ui_recorder.h"
#include "tests/net/loopback_sockets.h"
#include "tests/net/quiet_log.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::CountOf;
using test::kHostId;
using test::kViewerId;
using test::LogCapture;
using test::RefusingPort;
using test::WaitFor;

constexpr const char* kToken = "f00dcafe";

// ---- what an introduction carries -------------------------------------------------------------

struct CandidateCase {
    const char* name;
    std::string candidates;  // the inside of the "candidates" array
    std::vector<NetCandidate> expected;
};

void PrintTo(const CandidateCase& c, std::ostream* out) { *out << c.name; }

class CandidateParsing : public testing::TestWithParam<CandidateCase> {};

TEST_P(CandidateParsing, TakesOnlyUsableCandidates) {
    const std::string line = R"({"type":"peer_info","session_id":"s1","session_token":"t","peer_id":"123456782",)"
                             R"("role":"viewer","candidates":[)" +
                             GetParam().candidates + "]}";
    EXPECT_EQ(ParsePeerInfoCandidates(line), GetParam().expected);
}

const CandidateCase kCandidateCases[] = {
    {"Valid",
     R"({"ip":"203.0.113.7","port":40000,"type":"srflx"},{"ip":"192.168.1.20","port":9876,"type":"host"})",
     {{"203.0.113.7", 40000, "srflx"}, {"192.168.1.20", 9876, "host"}}},
    {"Ipv6AndEdgePorts",
     R"({"ip":"fd00::5","port":1,"type":"host"},{"ip":"2001:db8::1","port":65535,"type":"srflx"})",
     {{"fd00::5", 1, "host"}, {"2001:db8::1", 65535, "srflx"}}},
    {"PortZero", R"({"ip":"203.0.113.7","port":0,"type":"srflx"})", {}},
    {"Port65536", R"({"ip":"203.0.113.7","port":65536,"type":"srflx"})", {}},
    {"Port70000NotTruncated", R"({"ip":"203.0.113.7","port":70000,"type":"srflx"})", {}},
    {"NegativePort", R"({"ip":"203.0.113.7","port":-5,"type":"srflx"})", {}},
    {"PortAsText", R"({"ip":"203.0.113.7","port":"9876","type":"srflx"})", {}},
    {"PortWithTrailingGarbage", R"({"ip":"203.0.113.7","port":98x,"type":"srflx"})", {}},
    {"HostName", R"({"ip":"relay.example.com","port":9876,"type":"host"})", {}},
    {"AddressWithPort", R"({"ip":"203.0.113.7:80","port":9876,"type":"host"})", {}},
    {"AddressWithEscape", R"({"ip":"203.0.113.7\\","port":9876,"type":"host"})", {}},
    {"MissingIp", R"({"port":9876,"type":"host"})", {}},
    {"MissingPort", R"({"ip":"203.0.113.7","type":"host"})", {}},
    {"MissingTypeIsAnOrdinaryCandidate", R"({"ip":"10.1.2.3","port":9876})", {{"10.1.2.3", 9876, ""}}},
    {"OddType", R"({"ip":"10.1.2.3","port":9876,"type":"a b"})", {}},
    {"BadOneAmongGood",
     R"({"ip":"10.1.2.3","port":99999,"type":"host"},{"ip":"10.1.2.4","port":9876,"type":"host"})",
     {{"10.1.2.4", 9876, "host"}}},
};

INSTANTIATE_TEST_SUITE_P(Table, CandidateParsing, testing::ValuesIn(kCandidateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CandidateParsingLimits, MissingArrayAndTooManyCandidates) {
    EXPECT_TRUE(ParsePeerInfoCandidates(R"({"type":"peer_info","session_id":"s1"})").empty());
    EXPECT_TRUE(ParsePeerInfoCandidates(R"({"candidates":[{"ip":"10.0.0.1","port":1,"type":"host"})").empty());
    std::string many = R"({"candidates":[)";
    for (int i = 0; i < 40; ++i) many += R"({"ip":"10.0.0.1","port":)" + std::to_string(i + 1) + "},";
    many += "]}";
    EXPECT_EQ(ParsePeerInfoCandidates(many).size(), kMaxCandidates);
}

// The host punches only at what the server saw ("srflx") or at a stated address on one of its own
// networks; a stranger's stated address, public or in a range the host is not on, gets nothing.
TEST(PunchTargetChoice, ObservedOrANeighbourOnly) {
    const Ipv4Subnet lanSubnets[] = {{0xC0A80114, 0xFFFFFF00},   // 192.168.1.20/24
                                     {0xAC140001, 0xFFFF0000}};  // 172.20.0.1/16
    const NetCandidate srflx{"203.0.113.5", 40000, "srflx"};
    const struct {
        const char* name;
        std::vector<NetCandidate> candidates;
        std::optional<NetCandidate> target;
    } cases[] = {
        {"stated public address", {{"198.51.100.7", 53, "host"}}, std::nullopt},
        {"stated private range the host is not on", {{"172.16.5.5", 53, "host"}}, std::nullopt},
        {"stated shared range", {{"100.64.1.1", 53, "host"}}, std::nullopt},
        {"stated link-local", {{"169.254.3.3", 53, "host"}}, std::nullopt},
        {"stated loopback", {{"127.0.0.1", 53, "host"}}, std::nullopt},
        {"stated public, then observed", {{"198.51.100.7", 53, "host"}, srflx}, srflx},
        {"observed", {srflx}, srflx},
        {"observed loopback", {{"127.0.0.1", 5000, "srflx"}}, NetCandidate{"127.0.0.1", 5000, "srflx"}},
        {"neighbour", {{"192.168.1.30", 5000, "host"}}, NetCandidate{"192.168.1.30", 5000, "host"}},
        {"neighbour on the second network", {{"172.20.9.9", 5000, ""}}, NetCandidate{"172.20.9.9", 5000, ""}},
        {"same range, other subnet", {{"192.168.2.30", 5000, "host"}}, std::nullopt},
        {"first that qualifies", {{"192.168.2.30", 1, "host"}, {"192.168.1.31", 2, "host"}, srflx},
         NetCandidate{"192.168.1.31", 2, "host"}},
        {"IPv6 observed is not punched", {{"2001:db8::1", 5000, "srflx"}, {"192.168.1.1", 4000, "srflx"}},
         NetCandidate{"192.168.1.1", 4000, "srflx"}},
        {"no candidates", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PunchTarget(c.candidates, lanSubnets), c.target) << c.name;
    }
    EXPECT_FALSE(PunchTarget({{"192.168.1.30", 5000, "host"}}, {})) << "no network of its own";
}

TEST(PunchDatagrams, ParseAndBounds) {
    EXPECT_EQ(PunchDatagram("s1", kToken), "PUNCH:s1:H:f00dcafe");
    EXPECT_EQ(PunchAckDatagram("s1", kToken), "PUNCH_ACK:s1:f00dcafe");
    struct Case {
        std::string datagram;
        std::optional<std::pair<bool, std::string>> ackAndToken;
    };
    const Case cases[] = {
        {"PUNCH:s1:H:f00dcafe", std::pair{false, std::string(kToken)}},
        {"PUNCH:s1:X:f00dcafe:extra", std::pair{false, std::string(kToken)}},
        {"PUNCH:s1", std::pair{false, std::string()}},
        {"PUNCH_ACK:s1:f00dcafe", std::pair{true, std::string(kToken)}},
        {"PUNCH_ACK:s1", std::pair{true, std::string()}},
        {"PUNCH:s 1:H:t", std::nullopt},
        {"PUNCH::H:t", std::nullopt},
        {"ULRV" + std::string(12, 'x'), std::nullopt},
        {"PUNCH:s1:H:f00dcafe:" + std::string(kMaxPunchDatagramBytes, 'x'), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.datagram.substr(0, 40));
        const auto message = ParsePunchDatagram(c.datagram);
        ASSERT_EQ(message.has_value(), c.ackAndToken.has_value());
        if (!message) continue;
        EXPECT_EQ(message->ack, c.ackAndToken->first);
        EXPECT_EQ(message->sessionId, "s1");
        EXPECT_EQ(message->token, c.ackAndToken->second);
    }
}

// ---- the viewer's candidate pass --------------------------------------------------------------

struct Attempt {
    std::string host;
    std::uint16_t port;
    int timeoutMs;
};

// A connector that fails every attempt after `delay`, recording what it was asked.
class RecordingConnector {
public:
    explicit RecordingConnector(std::chrono::milliseconds delay = 0ms) : delay_(delay) {}
    RouteConnector Get() {
        return [this](const std::string& host, std::uint16_t port, int timeoutMs) {
            {
                std::lock_guard lock(mutex_);
                attempts_.push_back({host, port, timeoutMs});
            }
            std::this_thread::sleep_for(delay_);
            errno = ECONNREFUSED;
            return -1;
        };
    }
    std::vector<Attempt> Attempts() {
        std::lock_guard lock(mutex_);
        return attempts_;
    }

private:
    std::chrono::milliseconds delay_;
    std::mutex mutex_;
    std::vector<Attempt> attempts_;
};

class ViewerPassTest : public test::RouteTest {
protected:
    // The log is read once the workers are gone: reading it restarts the logger, and lines logged
    // meanwhile would be lost. Progress is watched through the relay stand-in instead.
    PeerConnectionOptions Options() const {
        PeerConnectionOptions options;
        options.relay = {test::kLoopback, relay_.port(), 1000};
        return options;
    }
    // Host legs run on detached threads; each says so when it ends. Waiting for them keeps them
    // from outliving the test.
    void AwaitHostLegsEnded(std::size_t count) {
        EXPECT_TRUE(WaitFor(
            [&] {
                ui_.Pump();
                return std::size_t(std::ranges::count(ui_.activity, "[Host] Relay client session ended.")) >= count;
            },
            test::kRouteBound));
    }

    test::PairingRecorder relay_;
    test::UiRecorder ui_;
};

// Local addresses first with up to 1500 ms each, then the rest with up to 300 ms, always on the
// stream port, each address once; then the relay, and never a punch on the viewer side.
TEST_F(ViewerPassTest, TriesLocalAddressesFirstThenTheRestThenTheRelay) {
    LogCapture log;
    RecordingConnector connector;
    {
        PeerConnectionManager manager(connector.Get(), Options());
        ASSERT_TRUE(manager.Initialize());
        manager.OnPeerInfo("s-order", kToken, kHostId, "viewer",
                           {{"203.0.113.5", 5000, "srflx"},
                            {"192.168.1.20", 5000, "host"},
                            {"203.0.113.5", 5001, "host"},
                            {"fe80::1%lo", 5000, "host"},
                            {"198.51.100.9", 5000, "host"}});
        ASSERT_TRUE(relay_.WaitForLegs(1));
    }
    EXPECT_EQ(relay_.Lines(), std::vector<std::string>{"s-order\n"});
    const std::vector<Attempt> attempts = connector.Attempts();
    ASSERT_EQ(attempts.size(), 4u);
    const char* order[] = {"192.168.1.20", "fe80::1%lo", "203.0.113.5", "198.51.100.9"};
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        EXPECT_EQ(attempts[i].host, order[i]);
        EXPECT_EQ(attempts[i].port, kStreamPort);
        EXPECT_GE(attempts[i].timeoutMs, 1);
        EXPECT_LE(attempts[i].timeoutMs, i < 2 ? 1500 : 300);
    }
    const std::string text = log.Text();
    EXPECT_TRUE(text.find("[NAT][session s-order] starting connectivity check (5 candidate(s), role=viewer)") !=
                std::string::npos);
    EXPECT_TRUE(text.find("[CONNECT] TCP 192.168.1.20:9876 failed:") != std::string::npos);
    EXPECT_TRUE(text.find("[CONNECTIVITY][session s-order] Direct P2P not reachable, routing via High-Speed VPS "
                          "Relay TCP") != std::string::npos);
    EXPECT_EQ(text.find("[WAN-P2P]"), std::string::npos);
}

// Once the budget is spent no further attempt starts, and no attempt is given more than what is left.
TEST_F(ViewerPassTest, BudgetBoundsAllAttemptsTogether) {
    LogCapture log;
    RecordingConnector connector(120ms);
    PeerConnectionOptions options = Options();
    options.directBudget = 300ms;
    std::vector<NetCandidate> candidates;
    for (int i = 1; i <= 10; ++i) candidates.push_back({"10.0.0." + std::to_string(i), 5000, "host"});
    {
        PeerConnectionManager manager(connector.Get(), options);
        manager.OnPeerInfo("s-budget", kToken, kHostId, "viewer", candidates);
        ASSERT_TRUE(relay_.WaitForLegs(1));
    }
    const std::vector<Attempt> attempts = connector.Attempts();
    ASSERT_FALSE(attempts.empty());
    EXPECT_LE(attempts.size(), 3u);
    for (std::size_t i = 1; i < attempts.size(); ++i) EXPECT_LT(attempts[i].timeoutMs, attempts[0].timeoutMs);
    EXPECT_LE(attempts[0].timeoutMs, 300);
}

// The role decides the side; an unknown role is the viewer's exactly when this Mac asked for that peer.
TEST_F(ViewerPassTest, UnknownRoleIsTheViewerOnlyForAPendingTarget) {
    LogCapture log;
    RecordingConnector connector;
    {
        std::lock_guard lock(g_pendingRendezvousMutex);
        g_pendingRendezvousTargets.insert(kHostId);
    }
    {
        PeerConnectionManager manager(connector.Get(), Options());
        manager.OnPeerInfo("s-asked", kToken, kHostId, "peer", {{"10.0.0.1", 5000, "host"}});
        manager.OnPeerInfo("s-unasked", kToken, kViewerId, "peer", {{"10.0.0.2", 5000, "host"}});
        ASSERT_TRUE(relay_.WaitForLegs(2));
    }
    AwaitHostLegsEnded(1);
    const std::vector<Attempt> attempts = connector.Attempts();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].host, "10.0.0.1");
    const std::string text = log.Text();
    EXPECT_NE(text.find("[TRANSPORT][session s-asked]"), std::string::npos);
    EXPECT_NE(text.find("[CONNECTIVITY][session s-unasked] Host routing via High-Speed VPS Relay TCP"),
              std::string::npos);
    EXPECT_NE(text.find("[RELAY][session s-asked] Registered as VIEWER"), std::string::npos);
    EXPECT_NE(text.find("[RELAY][session s-unasked] Registered as HOST"), std::string::npos);
}

// Introductions whose texts could not be written safely into a pairing line or a datagram, or whose
// peer is not a device ID, start nothing.
TEST_F(ViewerPassTest, UnusableIntroductionsAreDropped) {
    LogCapture log;
    RecordingConnector connector;
    {
        PeerConnectionManager manager(connector.Get(), Options());
        const std::string longId(kMaxSessionTextBytes + 1, 'a');
        manager.OnPeerInfo("s1\n", kToken, kHostId, "viewer", {{"10.0.0.1", 5000, "host"}});
        manager.OnPeerInfo("s1:H", kToken, kHostId, "viewer", {{"10.0.0.1", 5000, "host"}});
        manager.OnPeerInfo(longId, kToken, kHostId, "viewer", {{"10.0.0.1", 5000, "host"}});
        manager.OnPeerInfo("s1", "", kHostId, "viewer", {{"10.0.0.1", 5000, "host"}});
        manager.OnPeerInfo("s1", kToken, "12345", "viewer", {{"10.0.0.1", 5000, "host"}});
    }
    EXPECT_TRUE(connector.Attempts().empty());
    EXPECT_EQ(CountOf(log.Text(), "[NAT] Ignoring an introduction"), 5u);
    EXPECT_FALSE(log.Contains("starting connectivity check"));
}

// A candidate that listens becomes the viewer's verified session, served by the real host connection.
TEST_F(ViewerPassTest, LoopbackCandidateBecomesTheVerifiedSession) {
    LogCapture log;
    test::ServedHost host;
    DialHost();
    std::vector<std::string> activity;
    PeerConnectionOptions options = Options();
    options.streamPort = host.port();
    {
        PeerConnectionManager manager({}, options);
        manager.OnPeerInfo("s-direct", kToken, kHostId, "viewer", {{"127.0.0.1", 5000, "host"}});
        const auto session = AcceptedSession(test::kLoopback);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->outcome, ConnectionHistory::kDirect);
        EXPECT_FALSE(StillPending(kHostId)) << "a route was found for the dialled ID";
        session->Close();
        EXPECT_TRUE(Unregistered(session));
    }
    const std::string text = log.Text();
    EXPECT_NE(text.find("[DIRECT-TCP][session s-direct] Connected via 127.0.0.1:" + std::to_string(host.port()) +
                        " (local)"),
              std::string::npos);
    EXPECT_NE(text.find("[APP-LOG] [+] Direct TCP connection established."), std::string::npos);
    EXPECT_NE(text.find("[HOST] DirectLanHost: 127.0.0.1 admitted"), std::string::npos);
    EXPECT_EQ(text.find("[RELAY]"), std::string::npos) << "no relay after a direct route";
    EXPECT_EQ(host.accepted(), 1);
}

// ---- punching --------------------------------------------------------------------------------

// Two host-side managers of one session punch at each other's UDP socket on loopback: each answers
// the other's "PUNCH:" with "PUNCH_ACK:", both stop punching early and still open their relay leg.
TEST_F(ViewerPassTest, TwoManagersPunchAndAnswerEachOther) {
    LogCapture log;
    RefusingPort stream;
    PeerConnectionOptions options = Options();
    options.streamPort = stream.port();
    options.punchDuration = 10s;  // an answer must end it long before
    std::uint16_t firstPort = 0;
    std::uint16_t secondPort = 0;
    {
        PeerConnectionManager first({}, options);
        PeerConnectionManager second({}, options);
        ASSERT_TRUE(first.Initialize());
        ASSERT_TRUE(second.Initialize());
        firstPort = test::PortOf(first.UdpSocket());
        secondPort = test::PortOf(second.UdpSocket());

        const auto started = std::chrono::steady_clock::now();
        first.OnPeerInfo("s-punch", kToken, kViewerId, "host", {{"127.0.0.1", secondPort, "srflx"}});
        second.OnPeerInfo("s-punch", kToken, kViewerId, "host", {{"127.0.0.1", firstPort, "srflx"}});
        ASSERT_TRUE(relay_.WaitForLegs(2));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << "the punch answers did not end the punching";
    }
    EXPECT_EQ(relay_.Lines(), (std::vector<std::string>{"s-punch\n", "s-punch\n"}));
    AwaitHostLegsEnded(2);

    const std::string text = log.Text();
    for (const std::uint16_t port : {firstPort, secondPort}) {
        EXPECT_NE(text.find("[WAN-P2P][session s-punch] Initiating UDP NAT hole punch to 127.0.0.1:" +
                            std::to_string(port)),
                  std::string::npos);
    }
    EXPECT_EQ(text.find("UDP punch did not open a path"), std::string::npos);
    EXPECT_EQ(CountOf(text, "[CONNECTIVITY][session s-punch] Host routing via High-Speed VPS Relay TCP"), 2u);
    EXPECT_EQ(text.find("rejected"), std::string::npos);
}

// A host-side session with no punch target (private texts only) goes to the relay after its pause;
// with a target that never answers it reports the failed punch first.
TEST_F(ViewerPassTest, HostSideWithoutAnswerFallsBackToTheRelay) {
    LogCapture log;
    PeerConnectionOptions options = Options();
    options.punchDuration = 200ms;
    auto silent = test::BoundLoopbackSocket(SOCK_DGRAM);
    {
        PeerConnectionManager manager({}, options);
        ASSERT_TRUE(manager.Initialize());
        manager.OnPeerInfo("s-private", kToken, kViewerId, "host",
                           {{"10.0.0.1", 5000, "host"}, {"127.0.0.1", 5000, "host"}});
        manager.OnPeerInfo("s-silent", kToken, kViewerId, "host",
                           {{"127.0.0.1", test::PortOf(silent.Get()), "srflx"}});
        ASSERT_TRUE(relay_.WaitForLegs(2));
    }
    AwaitHostLegsEnded(2);
    const std::string text = log.Text();
    EXPECT_EQ(text.find("[WAN-P2P][session s-private]"), std::string::npos);
    EXPECT_NE(text.find("[WAN-P2P][session s-silent] UDP punch did not open a path within 2000 ms (likely symmetric "
                        "NAT or UDP blocked) - falling back to relay."),
              std::string::npos);
    // The silent peer got the punch datagrams.
    char buffer[128];
    const ssize_t n = ::recv(silent.Get(), buffer, sizeof(buffer), MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "PUNCH:s-silent:H:f00dcafe");
}

// A flood of host-side introductions runs only `maxChecks` checks at once; the rest are dropped with
// one log line, not ten each. Once the running checks end, the next introduction is served.
TEST_F(ViewerPassTest, AFloodOfIntroductionsIsBoundedAndCostsOneLogLine) {
    LogCapture log;
    PeerConnectionOptions options = Options();
    options.maxChecks = 3;
    options.dropReportInterval = 1h;
    options.punchDuration = 60s;  // each check punches until the test answers it
    auto silent = test::BoundLoopbackSocket(SOCK_DGRAM);
    const std::vector<NetCandidate> flooder = {{"127.0.0.1", test::PortOf(silent.Get()), "srflx"}};
    constexpr int kFlood = 200;
    {
        PeerConnectionManager manager({}, options);
        ASSERT_TRUE(manager.Initialize());
        std::vector<std::string> taken;
        for (int i = 0; i < kFlood; ++i) {
            const std::string session = "s-flood-" + std::to_string(i);
            if (manager.OnPeerInfo(session, kToken, kViewerId, "host", flooder)) taken.push_back(session);
        }
        EXPECT_EQ(taken, (std::vector<std::string>{"s-flood-0", "s-flood-1", "s-flood-2"}));
        EXPECT_EQ(manager.RunningChecks(), 3u);

        // Valid punches end the running checks, which open their relay legs and end.
        auto peer = test::BoundLoopbackSocket(SOCK_DGRAM);
        const sockaddr_in to = test::LoopbackAddress(test::PortOf(manager.UdpSocket()));
        for (const std::string& session : taken) {
            const std::string punch = PunchDatagram(session, kToken);
            ASSERT_EQ(::sendto(peer.Get(), punch.data(), punch.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                               sizeof(to)),
                      static_cast<ssize_t>(punch.size()));
        }
        ASSERT_TRUE(WaitFor([&] { return manager.RunningChecks() == 0; }, test::kRouteBound));
        EXPECT_TRUE(manager.OnPeerInfo("s-good", kToken, kViewerId, "host", {}));
        ASSERT_TRUE(relay_.WaitForLegs(4));
    }
    AwaitHostLegsEnded(4);
    const std::string text = log.Text();
    EXPECT_EQ(CountOf(text, "starting connectivity check"), 4u);
    EXPECT_EQ(CountOf(text, "introduction(s) dropped since the last report"), 1u);
    EXPECT_NE(text.find("[NAT] 1 introduction(s) dropped since the last report: 3 connectivity checks already "
                        "running; the latest was session s-flood-3 from " +
                        std::string(kViewerId) + "."),
              std::string::npos);
    EXPECT_EQ(text.find("s-flood-3]"), std::string::npos) << "a dropped introduction logs nothing of its own";
}

struct DatagramCase {
    const char* name;
    std::string datagram;
    std::optional<std::string> answer;
    const char* logLine;  // expected once in the log, or empty for none
};

void PrintTo(const DatagramCase& c, std::ostream* out) { *out << c.name; }

// What the receive thread does with datagrams from an unknown sender, while a host-side session
// ("s-host") and a viewer-side one ("s-view") are being worked on.
class ReceiveThreadTest : public ViewerPassTest, public testing::WithParamInterface<DatagramCase> {};

TEST_P(ReceiveThreadTest, AnswersOnlyValidPunchesForHostSessions) {
    const DatagramCase& c = GetParam();
    LogCapture log;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    PeerConnectionOptions options = Options();
    options.hostRelayPause = 30s;  // keeps the host session in the table; the destructor ends the pause
    PeerConnectionManager manager(
        [released](const std::string&, std::uint16_t, int) {
            released.wait_for(30s);  // keeps the viewer session in the table
            errno = ECONNREFUSED;
            return -1;
        },
        options);
    // Declared after the manager, so the viewer's worker is let go before the manager joins it.
    const std::unique_ptr<std::promise<void>, void (*)(std::promise<void>*)> releaseOnExit(
        &release, [](std::promise<void>* promise) { promise->set_value(); });
    ASSERT_TRUE(manager.Initialize());
    manager.OnPeerInfo("s-host", kToken, kViewerId, "host", {});
    // Both sessions are in the table once OnPeerInfo returns.
    manager.OnPeerInfo("s-view", kToken, kHostId, "viewer", {{"10.0.0.1", 5000, "host"}});

    auto peer = test::BoundLoopbackSocket(SOCK_DGRAM);
    const sockaddr_in to = test::LoopbackAddress(test::PortOf(manager.UdpSocket()));
    ASSERT_EQ(::sendto(peer.Get(), c.datagram.data(), c.datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof(to)),
              static_cast<ssize_t>(c.datagram.size()));
    pollfd waiting{peer.Get(), POLLIN, 0};
    std::optional<std::string> answer;
    if (::poll(&waiting, 1, c.answer ? 5000 : 400) == 1) {
        char buffer[256];
        const ssize_t n = ::recv(peer.Get(), buffer, sizeof(buffer), 0);
        if (n >= 0) answer = std::string(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(answer, c.answer);
    // A valid answer comes from the one thread that also logs; give a rejection the same time.
    std::this_thread::sleep_for(50ms);
    const std::string text = log.Text();
    if (*c.logLine != '\0') {
        EXPECT_EQ(CountOf(text, c.logLine), 1u) << c.logLine;
    } else {
        EXPECT_EQ(text.find("[NAT] PUNCH"), std::string::npos);
    }
}

const DatagramCase kDatagramCases[] = {
    {"ValidPunch", "PUNCH:s-host:H:f00dcafe", "PUNCH_ACK:s-host:f00dcafe", ""},
    {"WrongToken", "PUNCH:s-host:H:deadbeef", std::nullopt,
     "[NAT] PUNCH for session s-host rejected - bad or missing token (from 127.0.0.1:"},
    {"MissingToken", "PUNCH:s-host", std::nullopt, "[NAT] PUNCH for session s-host rejected - bad or missing token"},
    {"WrongAckToken", "PUNCH_ACK:s-host:deadbeef", std::nullopt,
     "[NAT] PUNCH_ACK for session s-host rejected - bad or missing token"},
    {"ValidAckIsNotAnswered", "PUNCH_ACK:s-host:f00dcafe", std::nullopt, ""},
    {"UnknownSession", "PUNCH:s-other:H:f00dcafe", std::nullopt, ""},
    {"ViewerSideSession", "PUNCH:s-view:H:f00dcafe", std::nullopt, ""},
    {"Oversized", "PUNCH:s-host:H:f00dcafe:" + std::string(3000, 'x'), std::nullopt, ""},
    {"RelayTag", "ULRV" + std::string(20, '\0'), std::nullopt, ""},
    {"Garbage", "hello", std::nullopt, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, ReceiveThreadTest, testing::ValuesIn(kDatagramCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A newer introduction with the same session id takes the table entry; the older worker's end does
// not remove it, so punches for the session are still answered, with the newer token only.
TEST_F(ViewerPassTest, RepeatedIntroductionReplacesTheSession) {
    PeerConnectionOptions options = Options();
    options.hostRelayPause = 30s;  // the newer session stays; the destructor ends the pause
    PeerConnectionManager manager({}, options);
    ASSERT_TRUE(manager.Initialize());
    // The older one has no candidate: straight to the relay, which hangs up, and its worker ends.
    manager.OnPeerInfo("s-again", "oldtoken", kHostId, "viewer", {});
    manager.OnPeerInfo("s-again", "newtoken", kViewerId, "host", {});
    ASSERT_TRUE(relay_.WaitForLegs(1));
    std::this_thread::sleep_for(300ms);

    auto peer = test::BoundLoopbackSocket(SOCK_DGRAM);
    const sockaddr_in to = test::LoopbackAddress(test::PortOf(manager.UdpSocket()));
    const auto answerTo = [&](const std::string& punch) -> std::string {
        if (::sendto(peer.Get(), punch.data(), punch.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) <
            0) {
            return "send failed";
        }
        pollfd waiting{peer.Get(), POLLIN, 0};
        if (::poll(&waiting, 1, 1000) != 1) return "";
        char buffer[64];
        const ssize_t n = ::recv(peer.Get(), buffer, sizeof(buffer), 0);
        return std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    };
    EXPECT_EQ(answerTo("PUNCH:s-again:H:oldtoken"), "");
    EXPECT_EQ(answerTo("PUNCH:s-again:H:newtoken"), "PUNCH_ACK:s-again:newtoken");
}

}  // namespace
}  // namespace vorlyn
