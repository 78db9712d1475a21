#include "net/connect/relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "directory/connection_history.h"
#include "net/connect/peer_connection_manager.h"
#include "net/connect/route_handoff.h"
#include "tests/net/connect/route_fixtures.h"
#include "tests/net/connect/ui_recorder.h"
#include "tests/net/inbound_limits_scope.h"
#include "tests/net/loopback_sockets.h"
#include "tests/net/quiet_log.h"
#include "tests/tools/rendezvous/client_scan.h"
#include "tools/rendezvous/rendezvous_server.h"
#include "tools/rendezvous/socket_util.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::kHostId;
using test::kViewerId;
using test::LogCapture;
using test::Phase;
using test::UiRecorder;
using test::WaitFor;

constexpr const char* kEnded = "[Host] Relay client session ended.";

class RelayTest : public test::RouteTest {
protected:
    // Pumps the main queue until the activity log shows `line` (or the bound passes).
    bool WaitForActivity(const std::string& line) {
        return WaitFor(
            [&] {
                ui_.Pump();
                return ui_.Logged(line);
            },
            test::kRouteBound);
    }

    UiRecorder ui_;
};

struct RoleCase {
    const char* name;
    bool viewerRole;
};

void PrintTo(const RoleCase& c, std::ostream* out) { *out << c.name; }

class RelayRoleTest : public RelayTest, public testing::WithParamInterface<RoleCase> {};

// Each leg names its session on exactly one plain line, and the peer is no longer waited for.
TEST_P(RelayRoleTest, SendsThePairingLineAndForgetsThePendingTarget) {
    test::PairingRecorder relay;
    DialHost();
    const std::string peer = GetParam().viewerRole ? kHostId : kViewerId;
    {
        std::lock_guard lock(g_pendingRendezvousMutex);
        g_pendingRendezvousTargets.insert(kViewerId);
    }
    AttemptVpsRelay({test::kLoopback, relay.port(), 1000}, "abc-123_x.y", peer, GetParam().viewerRole);
    ASSERT_TRUE(relay.WaitForLegs(1));
    EXPECT_EQ(relay.Lines(), std::vector<std::string>{"abc-123_x.y\n"});
    EXPECT_FALSE(StillPending(peer));
    EXPECT_TRUE(StillPending(GetParam().viewerRole ? kViewerId : kHostId)) << "only the peer's entry goes";
    if (GetParam().viewerRole) {
        // The relay hung up instead of joining the host: the route fails verification, as relay.
        ui_.Pump();
        ASSERT_FALSE(ui_.phases.empty());
        EXPECT_EQ(ui_.phases.front(), (Phase{3, "Checking the connection through the server."}));
        EXPECT_EQ(ui_.phases.back().phase, 6);
    } else {
        // The host's leg is served on a thread of its own, which says so when it ends.
        EXPECT_TRUE(WaitForActivity(kEnded));
        ui_.Pump();
        EXPECT_TRUE(ui_.phases.empty()) << "the host side never shows connect phases";
    }
}

// A relay that cannot be reached is the end of the viewer's dial; the host side stays silent.
TEST_P(RelayRoleTest, UnreachableRelay) {
    test::RefusingPort relay;
    AttemptVpsRelay({test::kLoopback, relay.port(), 1000}, "s-down", kHostId, GetParam().viewerRole);
    ui_.Pump();
    if (GetParam().viewerRole) {
        EXPECT_EQ(ui_.phases,
                  (std::vector<Phase>{{6, "Could not reach the connection server. Check your internet connection."}}));
    } else {
        EXPECT_TRUE(ui_.phases.empty());
    }
    EXPECT_TRUE(ui_.Logged("[*] Connecting to Cloud Relay (127.0.0.1)..."));
}

INSTANTIATE_TEST_SUITE_P(Roles, RelayRoleTest, testing::Values(RoleCase{"Viewer", true}, RoleCase{"Host", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without an endpoint of its own the relay is the configured rendezvous server's, read at each attempt.
TEST_F(RelayTest, DefaultEndpointFollowsTheServerSetting) {
    test::PairingRecorder relay;
    const RendezvousEndpoints shipped = RendezvousServer();
    RendezvousEndpoints local = shipped;
    local.host = test::kLoopback;
    local.relayPort = relay.port();
    SetRendezvousServer(local);
    AttemptVpsRelay("s-setting", kViewerId, false);
    SetRendezvousServer(shipped);
    ASSERT_TRUE(relay.WaitForLegs(1));
    EXPECT_EQ(relay.Lines(), std::vector<std::string>{"s-setting\n"});
    EXPECT_TRUE(WaitForActivity(kEnded));
}

// A host without a connection handler closes its relay leg after pairing instead of serving it.
TEST_F(RelayTest, HostLegWithoutAHandlerIsClosedAndLogged) {
    LogCapture log;
    test::PairingRecorder relay;
    SetHostConnectionHandler(nullptr);
    AttemptVpsRelay({test::kLoopback, relay.port(), 1000}, "s-nohandler", kViewerId, false);
    ASSERT_TRUE(relay.WaitForLegs(1));
    EXPECT_EQ(relay.Lines(), std::vector<std::string>{"s-nohandler\n"});
    EXPECT_TRUE(
        log.Contains("[RELAY][session s-nohandler] No host connection handler is installed; closing the relay leg."));
    ui_.Pump();
    EXPECT_FALSE(ui_.Logged(kEnded));
}

// With every host connection slot taken, the host's relay leg is closed instead of served.
TEST_F(RelayTest, HostLegBeyondTheConnectionBoundIsClosedAndLogged) {
    const test::ScopedInboundLimits limits({.connectionThreads = 0});
    LogCapture log;
    test::PairingRecorder relay;
    AttemptVpsRelay({test::kLoopback, relay.port(), 1000}, "s-full", kViewerId, false);
    ASSERT_TRUE(relay.WaitForLegs(1));
    EXPECT_TRUE(log.Contains(
        "[RELAY][session s-full] 0 authorised sessions hold every host connection slot; closing the relay leg."));
    ui_.Pump();
    EXPECT_FALSE(ui_.Logged(kEnded)) << "no connection thread was started";
}

// Texts that would change the pairing line (or are not IDs) never reach the relay.
TEST_F(RelayTest, UnsafeSessionIdIsNeverWritten) {
    test::PairingRecorder relay;
    const RelayEndpoint endpoint{test::kLoopback, relay.port(), 1000};
    for (const char* id : {"", "two\nlines", "s:1", "s 1", "\xC3\xA9"}) AttemptVpsRelay(endpoint, id, kHostId, false);
    AttemptVpsRelay(endpoint, "s-fine", "12345678", false);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(relay.Lines().empty());
}

// The in-process server's relay pairs only session ids it handed out: both installations register on
// its signaling port and the viewer asks for the host. Empty when the server did not introduce them.
std::string IntroducedSessionId(std::uint16_t signalingPort) {
    const auto connect = [&] {
        rendezvous::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = test::LoopbackAddress(signalingPort);
        if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) socket.Reset();
        if (socket.Valid()) rendezvous::SetTimeout(socket.Get(), SO_RCVTIMEO, 3000);
        return socket;
    };
    const auto readLine = [](const rendezvous::Fd& socket) {
        std::string line;
        char byte;
        while (line.size() < 4096 && ::recv(socket.Get(), &byte, 1, 0) == 1 && byte != '\n') line.push_back(byte);
        return line;
    };
    const auto send = [](const rendezvous::Fd& socket, const std::string& type, const std::string& member) {
        return rendezvous::SendAll(socket.Get(), R"({"type":")" + type + "\"," + member + "}\n");
    };
    const rendezvous::Fd viewer = connect();
    const rendezvous::Fd host = connect();
    for (const auto& [socket, id] : {std::pair(&viewer, kViewerId), std::pair(&host, kHostId)}) {
        if (!socket->Valid() || !send(*socket, "register", std::string(R"("id":")") + id + '"') ||
            test::ScanString(readLine(*socket), "type") != "register_ack") {
            return {};
        }
    }
    if (!send(viewer, "connect_request", std::string(R"("target_id":")") + kHostId + '"')) return {};
    return test::ScanString(readLine(viewer), "session_id");
}

// No direct route answers, so both installations meet at the relay of the in-process rendezvous
// server: the viewer's leg is verified end to end (secure channel, host check) and the host, serving
// its leg with the real host connection, admits it by the unattended password.
TEST_F(RelayTest, UnreachableCandidatesFallBackToTheRelayEndToEnd) {
    LogCapture log;
    rendezvous::ServerOptions serverOptions;
    serverOptions.bindAddress = test::kLoopback;
    serverOptions.signalingPort = 0;
    serverOptions.probePort = 0;
    serverOptions.relayPort = 0;
    rendezvous::RendezvousServer server(serverOptions);
    ASSERT_TRUE(server.Start());
    const std::string sessionId = IntroducedSessionId(server.SignalingPort());
    ASSERT_FALSE(sessionId.empty());

    test::RefusingPort stream;
    PeerConnectionOptions options;
    options.streamPort = stream.port();
    options.punchDuration = 300ms;
    options.relay = {test::kLoopback, server.RelayPort(), 1000};
    DialHost();
    {
        PeerConnectionManager viewer({}, options);
        PeerConnectionManager host({}, options);
        ASSERT_TRUE(viewer.Initialize());
        ASSERT_TRUE(host.Initialize());
        viewer.OnPeerInfo(sessionId, "tok1", kHostId, "viewer", {{"127.0.0.1", 5000, "host"}});
        host.OnPeerInfo(sessionId, "tok1", kViewerId, "host",
                        {{"127.0.0.1", test::PortOf(viewer.UdpSocket()), "srflx"}});

        const auto session = AcceptedSession("127.0.0.1 (Relay)");
        ASSERT_TRUE(session) << "no accepted session through the relay";
        EXPECT_EQ(session->outcome, ConnectionHistory::kViaServer);
        EXPECT_FALSE(StillPending(kHostId));
        session->Close();
        EXPECT_TRUE(Unregistered(session));
        EXPECT_TRUE(WaitForActivity(kEnded));
    }
    server.Stop();

    const std::string text = log.Text();
    const std::string session = "[session " + sessionId + "] ";
    for (const std::string& line : {
             std::string("[CONNECT] TCP 127.0.0.1:"),
             "[CONNECTIVITY]" + session + "Direct P2P not reachable, routing via High-Speed VPS Relay TCP",
             "[WAN-P2P]" + session + "Initiating UDP NAT hole punch to 127.0.0.1:",
             "[CONNECTIVITY]" + session + "Host routing via High-Speed VPS Relay TCP",
             "[RELAY]" + session + "Registered as VIEWER; waiting for the peer. Pairing is not confirmed yet.",
             "[RELAY]" + session + "Registered as HOST; waiting for the peer. Pairing is not confirmed yet.",
             "[RENDEZVOUS]" + session + "Relay paired",
             std::string("[VIEWER] Starting verified relay viewer session to 127.0.0.1 (Relay)"),
             std::string("[HOST] VpsRelayHost: 127.0.0.1 (via relay) admitted"),
             std::string("device 987654325)"),
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(text.find("[DIRECT-TCP]"), std::string::npos);
    EXPECT_EQ(text.find("rejected"), std::string::npos) << "the viewer side does not answer punches";
}

}  // namespace
}  // namespace vorlyn
