#include "net/connect/signaling_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "directory/connection_history.h"
#include "foundation/process/local_device_id.h"
#include "net/connect/dial_intent.h"
#include "net/connect/rendezvous_request.h"
#include "net/connect/signaling_hooks.h"
#include "net/connect/signaling_lines.h"
#include "tests/net/connect/ui_recorder.h"
#include "tests/net/loopback_sockets.h"
#include "tests/net/quiet_log.h"
#include "tests/support/home_environment.h"
#include "tools/rendezvous/rendezvous_server.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::BoundLoopbackSocket;
using test::kLoopback;
using test::PortOf;

constexpr auto kWait = 5s;
const std::string kOtherId = "987654321";

// Short times so every state change happens within a test: the loop wakes every 20 ms, checks the
// route every 50 ms, and heartbeats, acknowledgement and silence windows are off unless a test
// shortens them.
SignalingTimings FastTimings() {
    SignalingTimings timings;
    timings.connectTimeout = 1000ms;
    timings.socketTimeout = 20ms;
    timings.connectRetryPause = 50ms;
    timings.reconnectPause = 50ms;
    timings.idInUsePause = 800ms;
    timings.registerAckTimeout = 60s;
    timings.heartbeatInterval = 60s;
    timings.routeCheckInterval = 50ms;
    timings.silenceLimit = 60s;
    return timings;
}

// One TCP connection seen from the server's side (or a second client of the real server), read with
// deadlines so that a broken client fails the test instead of hanging it.
class LineConnection {
public:
    explicit LineConnection(int fd) : socket_(fd) {}

    bool Valid() const { return socket_.Valid(); }
    // Ends this side's writing, as a server closing the connection does.
    void Hangup() { ::shutdown(socket_.Get(), SHUT_WR); }

    bool Send(const std::string& text) {
        return ::send(socket_.Get(), text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }

    // The next line without its line feed; empty when none arrives in time or the peer closed.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = kWait) {
        const Clock::time_point until = Clock::now() + timeout;
        for (;;) {
            if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            if (!Receive(until)) return std::nullopt;
        }
    }

    // The first line of the given "type" within the time-out, skipping others.
    std::optional<std::string> ReadLineOfType(const std::string& type, std::chrono::milliseconds timeout = kWait) {
        const Clock::time_point until = Clock::now() + timeout;
        while (const auto line =
                   ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()))) {
            if (JsonExtractString(*line, "type") == type) return line;
        }
        return std::nullopt;
    }

    // True when the other side closes within the time-out (whatever it still sends is read and dropped).
    bool ClosedByPeer(std::chrono::milliseconds timeout = kWait) {
        const Clock::time_point until = Clock::now() + timeout;
        while (Receive(until)) buffer_.clear();
        return closed_;
    }

private:
    bool Receive(Clock::time_point until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd waiting{socket_.Get(), POLLIN, 0};
        if (left <= 0 || ::poll(&waiting, 1, static_cast<int>(left)) != 1) return false;
        char chunk[4096];
        const ssize_t n = ::recv(socket_.Get(), chunk, sizeof(chunk), 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    MacSocket socket_;
    std::string buffer_;
    bool closed_ = false;
};

// A signaling server under the test's control: it accepts and the test reads and writes each line.
class ScriptedServer {
public:
    ScriptedServer() : listener_(BoundLoopbackSocket(SOCK_STREAM)), probe_(BoundLoopbackSocket(SOCK_DGRAM)) {
        if (listener_.Valid() && ::listen(listener_.Get(), 4) != 0) listener_.Close();
    }

    std::uint16_t Port() const { return listener_.Valid() ? PortOf(listener_.Get()) : 0; }
    std::uint16_t ProbePort() const { return probe_.Valid() ? PortOf(probe_.Get()) : 0; }

    LineConnection Accept(std::chrono::milliseconds timeout = kWait) {
        pollfd waiting{listener_.Get(), POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) return LineConnection(-1);
        return LineConnection(::accept(listener_.Get(), nullptr, nullptr));
    }

    // The next datagram on the probe port, or empty.
    std::optional<std::string> ReadProbe(std::chrono::milliseconds timeout = kWait) {
        pollfd waiting{probe_.Get(), POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        char datagram[2048];
        const ssize_t n = ::recv(probe_.Get(), datagram, sizeof(datagram), 0);
        if (n < 0) return std::nullopt;
        return std::string(datagram, static_cast<std::size_t>(n));
    }

private:
    MacSocket listener_;
    MacSocket probe_;
};

std::string RegisterAck(const std::string& token) {
    return "{\"type\":\"register_ack\",\"token\":\"" + token + "\"}\n";
}

class SignalingClientTest : public testing::Test {
protected:
    SignalingClientTest() : probeSocket_(BoundLoopbackSocket(SOCK_DGRAM)) {
        SetVpsStatusCallback([this](bool online) { online_.push_back(online); });
        SetSessionsChangedCallback([this] { ++sessionsChanged_; });
    }

    ~SignalingClientTest() override {
        StopClient();
        SetVpsStatusCallback(nullptr);
        SetSessionsChangedCallback(nullptr);
        SetRendezvousServer({});
        SetPendingConnectTarget("");
        std::lock_guard lock(g_pendingRendezvousMutex);
        g_pendingRendezvousTargets.clear();
    }

    void StartClient(std::uint16_t signalingPort, std::uint16_t probePort,
                     const SignalingTimings& timings = FastTimings()) {
        SetRendezvousServer({kLoopback, signalingPort, probePort, 0});
        SignalingClientOptions options;
        options.timings = timings;
        options.running = &running_;
        options.onPeerInfo = [this](const PeerIntroduction& introduction) {
            std::lock_guard lock(mutex_);
            introductions_.push_back(introduction);
            // Stands in for a manager with every check slot taken.
            return !introduction.sessionId.starts_with("dropped");
        };
        options.probeSocket = [this] { return probeSocket_.Get(); };
        client_ = std::thread([options] { RunSignalingClient(options); });
    }

    void StopClient() {
        running_ = false;
        if (client_.joinable()) client_.join();
    }

    // Polls `condition` while running the main queue's blocks; false after the time-out.
    bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kWait) {
        const Clock::time_point until = Clock::now() + timeout;
        for (;;) {
            ui_.Pump();
            if (condition()) return true;
            if (Clock::now() >= until) return false;
            std::this_thread::sleep_for(5ms);
        }
    }

    bool WaitRegistered() {
        return WaitFor([] { return g_vpsConnected.load(); });
    }

    // Lets queued hook blocks run after the client had time to act on what the test sent.
    void Settle(std::chrono::milliseconds duration = 150ms) {
        WaitFor([] { return false; }, duration);
    }

    std::vector<PeerIntroduction> Introductions() {
        std::lock_guard lock(mutex_);
        return introductions_;
    }

    std::size_t CountActivity(const std::string& line) const {
        return static_cast<std::size_t>(std::ranges::count(ui_.activity, line));
    }

    // A scripted connection that the client registered on: its register line read and acknowledged.
    LineConnection AcceptRegistered(ScriptedServer& server, const std::string& token = "token-1") {
        LineConnection connection = server.Accept();
        EXPECT_TRUE(connection.Valid());
        EXPECT_TRUE(connection.ReadLineOfType("register"));
        EXPECT_TRUE(connection.Send(RegisterAck(token)));
        EXPECT_TRUE(WaitRegistered());
        return connection;
    }

    test::UiRecorder ui_;
    std::vector<bool> online_;
    int sessionsChanged_ = 0;
    MacSocket probeSocket_;

private:
    std::atomic<bool> running_{true};
    std::thread client_;
    std::mutex mutex_;
    std::vector<PeerIntroduction> introductions_;
};

// --- Against the rendezvous server -------------------------------------------------------------

class SignalingClientServerTest : public SignalingClientTest {
protected:
    void SetUp() override {
        StartServer(0, 0);
        ASSERT_NE(signalingPort_, 0);
    }

    void StartServer(std::uint16_t signalingPort, std::uint16_t probePort) {
        rendezvous::ServerOptions options;
        options.bindAddress = kLoopback;
        options.signalingPort = signalingPort;
        options.probePort = probePort;
        options.relayPort = 0;
        // One test asks again and again until the server has seen the probe.
        options.idIntroductionBurst = 100;
        options.addressIntroductionBurst = 100;
        server_.emplace(options);
        if (!server_->Start()) return;
        signalingPort_ = server_->SignalingPort();
        probePort_ = server_->ProbePort();
    }

    // On ports below the kernel's ephemeral range: while the server is down, no outgoing connection of this or
    // another process (nor the client's own connect, meeting itself) can take them, so it can come back on them.
    void StartServerOnFixedPorts() {
        server_.reset();
        signalingPort_ = 0;
        std::minstd_rand random(static_cast<unsigned>(Clock::now().time_since_epoch().count()));
        std::uniform_int_distribution<int> port(20000, 32000);
        for (int attempt = 0; attempt < 50 && signalingPort_ == 0; ++attempt) {
            const auto base = static_cast<std::uint16_t>(port(random));
            StartServer(base, static_cast<std::uint16_t>(base + 1));
        }
    }

    // Another installation, registered as kOtherId with a LAN address of its own.
    LineConnection RegisterOther() {
        LineConnection other(ConnectMacTcp(kLoopback, signalingPort_, 1000));
        EXPECT_TRUE(other.Send("{\"type\":\"register\",\"id\":\"" + kOtherId +
                               "\",\"lan_ip\":\"10.0.0.7\",\"lan_port\":9876}\n"));
        EXPECT_TRUE(other.ReadLineOfType("register_ack"));
        return other;
    }

    std::optional<rendezvous::RendezvousServer> server_;
    std::uint16_t signalingPort_ = 0;
    std::uint16_t probePort_ = 0;
};

// The client registers its route's address, and its probe from the manager's UDP socket teaches the
// server the public address: a viewer asking for this Mac gets it first, as "srflx".
TEST_F(SignalingClientServerTest, RegistersAndProbesSoViewersLearnBothAddresses) {
    StartClient(signalingPort_, probePort_);
    ASSERT_TRUE(WaitRegistered());
    EXPECT_TRUE(
        WaitFor([&] { return CountActivity("[+] Connected to Cloud Rendezvous Server (127.0.0.1) - Online") == 1; }));
    // The online report is posted just after the activity line.
    EXPECT_TRUE(WaitFor([&] { return !online_.empty(); }));
    EXPECT_EQ(online_, std::vector<bool>{true});

    LineConnection viewer = RegisterOther();
    const NetCandidate observed{kLoopback, PortOf(probeSocket_.Get()), "srflx"};
    const NetCandidate announced{kLoopback, kStreamPort, "host"};
    std::optional<std::string> introduction;
    // The probe travels on its own; ask again until the server has seen it.
    for (int attempt = 0; attempt < 50; ++attempt) {
        ASSERT_TRUE(viewer.Send("{\"type\":\"connect_request\",\"target_id\":\"" + g_my_device_id_str + "\"}\n"));
        introduction = viewer.ReadLineOfType("peer_info");
        ASSERT_TRUE(introduction);
        if (ParsePeerInfoCandidates(*introduction).size() == 2) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(ParsePeerInfoCandidates(*introduction), (std::vector<NetCandidate>{observed, announced}));

    // This Mac got the matching host-side introduction.
    ASSERT_TRUE(WaitFor([&] { return !Introductions().empty(); }));
    const PeerIntroduction received = Introductions().back();
    EXPECT_EQ(received.sessionId, JsonExtractString(*introduction, "session_id"));
    EXPECT_EQ(received.sessionToken, JsonExtractString(*introduction, "session_token"));
    EXPECT_FALSE(received.sessionToken.empty());
    EXPECT_EQ(received.peerId, kOtherId);
    EXPECT_EQ(received.role, "host");
    EXPECT_EQ(received.candidates, (std::vector<NetCandidate>{{"10.0.0.7", 9876, "host"}}));
    EXPECT_TRUE(WaitFor(
        [&] { return CountActivity("[*] Received rendezvous introduction for session: " + received.sessionId) >= 1; }));
}

TEST_F(SignalingClientServerTest, ConnectRequestReachesTheServerAndTheViewerIsIntroduced) {
    StartClient(signalingPort_, probePort_);
    ASSERT_TRUE(WaitRegistered());
    LineConnection host = RegisterOther();

    RequestRendezvousConnect(kOtherId);

    const auto hostSide = host.ReadLineOfType("peer_info");
    ASSERT_TRUE(hostSide);
    EXPECT_EQ(JsonExtractString(*hostSide, "peer_id"), g_my_device_id_str);
    ASSERT_TRUE(WaitFor([&] { return !Introductions().empty(); }));
    const PeerIntroduction received = Introductions().front();
    EXPECT_EQ(received.role, "viewer");
    EXPECT_EQ(received.peerId, kOtherId);
    EXPECT_EQ(received.sessionId, JsonExtractString(*hostSide, "session_id"));
    EXPECT_EQ(received.candidates, (std::vector<NetCandidate>{{"10.0.0.7", 9876, "host"}}));
    std::lock_guard lock(g_pendingRendezvousMutex);
    EXPECT_TRUE(g_pendingRendezvousTargets.contains(kOtherId));
}

// Heartbeats every 50 ms keep a connection alive through several silence windows of 1 s. The window is wide enough
// that a loaded machine's pauses do not close it; without heartbeats the connection drops in the first one.
TEST_F(SignalingClientServerTest, HeartbeatsKeepTheRegistrationAlive) {
    SignalingTimings timings = FastTimings();
    timings.heartbeatInterval = 50ms;
    timings.silenceLimit = 1000ms;
    StartClient(signalingPort_, probePort_, timings);
    ASSERT_TRUE(WaitRegistered());
    Settle(4000ms);
    EXPECT_TRUE(g_vpsConnected);
    EXPECT_EQ(online_, std::vector<bool>{true});
    EXPECT_EQ(CountActivity("[+] Connected to Cloud Rendezvous Server (127.0.0.1) - Online"), 1u);
}

TEST_F(SignalingClientServerTest, ReconnectsWhenTheServerComesBack) {
    StartServerOnFixedPorts();
    ASSERT_NE(signalingPort_, 0) << "no two free ports below the ephemeral range";
    StartClient(signalingPort_, probePort_);
    ASSERT_TRUE(WaitRegistered());
    const std::uint16_t signalingPort = signalingPort_;
    const std::uint16_t probePort = probePort_;
    server_.reset();
    ASSERT_TRUE(WaitFor([&] { return !g_vpsConnected && online_.size() >= 2; }));
    EXPECT_EQ(online_[1], false);
    {
        std::lock_guard lock(g_signalingMutex);
        EXPECT_EQ(g_signalingSock, -1);
    }
    Settle(200ms);  // a few failed connects meanwhile

    StartServer(signalingPort, probePort);
    ASSERT_EQ(signalingPort_, signalingPort);
    ASSERT_TRUE(WaitRegistered());
    EXPECT_TRUE(
        WaitFor([&] { return CountActivity("[+] Connected to Cloud Rendezvous Server (127.0.0.1) - Online") == 2; }));
    // The online report is posted just after the activity line.
    EXPECT_TRUE(WaitFor([&] { return online_.size() >= 3; }));
    EXPECT_EQ(online_.back(), true);
}

// --- Against a scripted server -----------------------------------------------------------------

TEST_F(SignalingClientTest, RegistersWithTheRouteAddressAndHeartbeatsOnlyOnceAcknowledged) {
    ScriptedServer server;
    SignalingTimings timings = FastTimings();
    timings.heartbeatInterval = 100ms;
    StartClient(server.Port(), server.ProbePort(), timings);
    LineConnection connection = server.Accept();
    EXPECT_EQ(connection.ReadLine(), "{\"type\":\"register\",\"id\":\"" + g_my_device_id_str +
                                         "\",\"lan_ip\":\"127.0.0.1\",\"lan_port\":9876}");
    EXPECT_FALSE(connection.ReadLine(300ms)) << "heartbeat before the registration was acknowledged";
    EXPECT_FALSE(g_vpsConnected);

    // The heartbeat clock starts at the register line, so the first one follows the late acknowledgement
    // at once and the next one an interval later.
    ASSERT_TRUE(connection.Send(RegisterAck("t")));
    EXPECT_EQ(connection.ReadLine(), "{\"type\":\"heartbeat\"}");
    const Clock::time_point first = Clock::now();
    EXPECT_EQ(connection.ReadLine(), "{\"type\":\"heartbeat\"}");
    EXPECT_GE(Clock::now() - first, 50ms);
    EXPECT_EQ(std::string(kHeartbeatLine).size(), 21u);
    std::lock_guard lock(g_signalingMutex);
    EXPECT_GE(g_signalingSock, 0);
}

// Every way a registered connection ends, and the pause before the client comes back.
struct DropCase {
    const char* name;
    std::function<void(LineConnection&)> serverAction;
    bool longPause;  // the "id in use" pause rather than the ordinary one
};

class SignalingClientDropTest : public SignalingClientTest, public testing::WithParamInterface<DropCase> {};

TEST_P(SignalingClientDropTest, DropsAndReconnectsAfterThePause) {
    ScriptedServer server;
    StartClient(server.Port(), server.ProbePort());
    LineConnection first = AcceptRegistered(server);

    const Clock::time_point acted = Clock::now();
    GetParam().serverAction(first);
    EXPECT_TRUE(first.ClosedByPeer());
    LineConnection second = server.Accept();
    const auto pause = Clock::now() - acted;
    ASSERT_TRUE(second.Valid());
    EXPECT_TRUE(second.ReadLineOfType("register"));
    if (GetParam().longPause) {
        EXPECT_GE(pause, FastTimings().idInUsePause);
    } else {
        EXPECT_LT(pause, FastTimings().idInUsePause);
    }
    ui_.Pump();
    ASSERT_GE(online_.size(), 2u);
    EXPECT_TRUE(online_.front());
    EXPECT_FALSE(online_.back());
    EXPECT_FALSE(g_vpsConnected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalingClientDropTest,
                         testing::Values(DropCase{"ServerCloses", [](LineConnection& c) { c.Hangup(); }, false},
                                         DropCase{"IdInUse",
                                                  [](LineConnection& c) {
                                                      c.Send("{\"type\":\"error\",\"message\":\"id_in_use\"}\n");
                                                  },
                                                  true},
                                         DropCase{"OverlongLine",
                                                  [](LineConnection& c) {
                                                      c.Send("{\"type\":\"heartbeat_ack\",\"pad\":\"" +
                                                             std::string(kMaxSignalingLineBytes + 10, 'x'));
                                                  },
                                                  false}),
                         [](const testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

TEST_F(SignalingClientTest, IdInUseTellsTheUserAndGoesOffline) {
    ScriptedServer server;
    StartClient(server.Port(), server.ProbePort());
    LineConnection connection = AcceptRegistered(server);
    connection.Send("{\"type\":\"error\",\"message\":\"id_in_use\"}\n");
    ASSERT_TRUE(connection.ClosedByPeer());
    EXPECT_TRUE(WaitFor([&] { return ui_.Logged("[-] Cloud Service: id_in_use"); }));
    EXPECT_TRUE(ui_.phases.empty());
    EXPECT_TRUE(ui_.statuses.empty());
}

TEST_F(SignalingClientTest, SilenceBeyondTheWindowReconnects) {
    ScriptedServer server;
    SignalingTimings timings = FastTimings();
    timings.heartbeatInterval = 50ms;
    timings.silenceLimit = 300ms;
    StartClient(server.Port(), server.ProbePort(), timings);
    // Before the acknowledgement is sent, so a lower bound of the client's last reply.
    const Clock::time_point acknowledged = Clock::now();
    LineConnection silent = AcceptRegistered(server);
    // Heartbeats keep coming, but nothing answers them.
    EXPECT_EQ(silent.ReadLine(), "{\"type\":\"heartbeat\"}");
    ASSERT_TRUE(silent.ClosedByPeer());
    EXPECT_GE(Clock::now() - acknowledged, 300ms);
    EXPECT_TRUE(server.Accept().Valid());
}

TEST_F(SignalingClientTest, UnacknowledgedRegistrationReconnects) {
    ScriptedServer server;
    SignalingTimings timings = FastTimings();
    timings.registerAckTimeout = 200ms;
    StartClient(server.Port(), server.ProbePort(), timings);
    LineConnection first = server.Accept();
    const Clock::time_point registered = Clock::now();
    ASSERT_TRUE(first.ClosedByPeer());
    EXPECT_GE(Clock::now() - registered, 150ms);
    LineConnection second = server.Accept();
    EXPECT_TRUE(second.ReadLineOfType("register"));
    EXPECT_FALSE(g_vpsConnected);
}

struct ErrorCase {
    const char* name;
    std::string message;
    std::string phase;
};

class SignalingClientErrorTest : public SignalingClientTest, public testing::WithParamInterface<ErrorCase> {};

// Any "error" but "id_in_use" ends the dial in progress and keeps the registration.
TEST_P(SignalingClientErrorTest, FailsTheDialAndStaysRegistered) {
    ScriptedServer server;
    StartClient(server.Port(), server.ProbePort());
    LineConnection connection = AcceptRegistered(server);
    SetPendingConnectTarget("555666777");

    connection.Send("{\"type\":\"error\",\"message\":\"" + GetParam().message + "\"}\n");
    ASSERT_TRUE(WaitFor([&] { return !ui_.phases.empty(); }));
    EXPECT_EQ(ui_.phases, (std::vector<test::Phase>{{6, GetParam().phase}}));
    EXPECT_EQ(ui_.statuses, (std::vector<test::Status>{{"Cloud: " + GetParam().message, true}}));
    EXPECT_TRUE(ui_.Logged("[-] Cloud Service: " + GetParam().message));
    EXPECT_EQ(sessionsChanged_, 1);
    const auto rows = ConnectionHistory::Instance().Snapshot();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().target, L"555666777");
    EXPECT_EQ(rows.front().outcome, ConnectionHistory::kFailed);

    EXPECT_FALSE(connection.ClosedByPeer(200ms));
    EXPECT_TRUE(g_vpsConnected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalingClientErrorTest,
                         testing::Values(ErrorCase{"WithMessage", "The device is offline or unknown.",
                                                   "The device is offline or unknown."},
                                         ErrorCase{"EmptyMessage", "", "The relay could not reach that machine."}),
                         [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// The register_ack token goes back unescaped in the probe, so only a safe text is echoed.
TEST_F(SignalingClientTest, EchoesOnlySafeTokensInTheProbe) {
    ScriptedServer server;
    StartClient(server.Port(), server.ProbePort());
    LineConnection connection = AcceptRegistered(server, "tok-1.2:3_x");
    EXPECT_EQ(server.ReadProbe(),
              "{\"type\":\"udp_probe\",\"id\":\"" + g_my_device_id_str + "\",\"token\":\"tok-1.2:3_x\"}");

    const std::vector<std::string> unsafeTokens{"a b", "a\\", "a}{",
                                                "x,\"id\":", std::string(kMaxEchoedTokenBytes + 1, 'a')};
    for (const std::string& unsafe : unsafeTokens) {
        connection.Send(RegisterAck(unsafe));
        EXPECT_FALSE(server.ReadProbe(150ms)) << unsafe;
    }
    // A repeated acknowledgement probes again but is not a new registration.
    connection.Send(RegisterAck("again"));
    EXPECT_TRUE(server.ReadProbe());
    Settle();
    EXPECT_EQ(online_, std::vector<bool>{true});
    EXPECT_EQ(CountActivity("[+] Connected to Cloud Rendezvous Server (127.0.0.1) - Online"), 1u);
    EXPECT_FALSE(connection.ClosedByPeer(50ms));
}

// Lines are cut at line feeds whatever the receive boundaries; a line of another type is skipped.
TEST_F(SignalingClientTest, HandlesLinesSplitAndJoinedAcrossReceives) {
    ScriptedServer server;
    StartClient(server.Port(), server.ProbePort());
    LineConnection connection = AcceptRegistered(server);
    const std::string first =
        "{\"type\":\"peer_info\",\"session_id\":\"s1\",\"session_token\":\"k1\",\"peer_id\":"
        "\"111222333\",\"role\":\"viewer\",\"candidates\":[]}\n";
    const std::string second =
        "{\"type\":\"peer_info\",\"session_id\":\"s2\",\"session_token\":\"k2\",\"peer_id\":"
        "\"444555666\",\"role\":\"host\"}\n";
    ASSERT_TRUE(connection.Send(first.substr(0, 30)));
    Settle(100ms);
    EXPECT_TRUE(Introductions().empty());
    ASSERT_TRUE(connection.Send(first.substr(30) + "{\"type\":\"something_new\"}\n\n" + second));
    ASSERT_TRUE(WaitFor([&] { return Introductions().size() == 2; }));
    const auto received = Introductions();
    EXPECT_EQ(received[0].sessionId, "s1");
    EXPECT_EQ(received[0].sessionToken, "k1");
    EXPECT_EQ(received[0].peerId, "111222333");
    EXPECT_EQ(received[0].role, "viewer");
    EXPECT_TRUE(received[0].candidates.empty());
    EXPECT_EQ(received[1].sessionId, "s2");
    EXPECT_EQ(received[1].role, "host");
    EXPECT_TRUE(received[1].candidates.empty());
}

// An introduction the manager does not take on leaves no activity line; the next one taken does.
TEST_F(SignalingClientTest, OnlyIntroductionsTakenOnReachTheActivityLog) {
    ScriptedServer server;
    StartClient(server.Port(), server.ProbePort());
    LineConnection connection = AcceptRegistered(server);
    for (const char* session : {"dropped-1", "taken-1"}) {
        ASSERT_TRUE(connection.Send(std::string("{\"type\":\"peer_info\",\"session_id\":\"") + session +
                                    "\",\"session_token\":\"k1\",\"peer_id\":\"111222333\",\"role\":\"host\"}\n"));
    }
    const std::string activity = "[*] Received rendezvous introduction for session: ";
    ASSERT_TRUE(WaitFor([&] { return CountActivity(activity + "taken-1") == 1; }));
    EXPECT_EQ(Introductions().size(), 2u);
    EXPECT_EQ(CountActivity(activity + "dropped-1"), 0u);
}

TEST_F(SignalingClientTest, RetriesWhileNoServerListens) {
    ScriptedServer server;
    const std::uint16_t port = server.Port();
    {
        // A port with nothing behind it: every connect fails and the dashboard stays offline.
        MacSocket closed = BoundLoopbackSocket(SOCK_STREAM);
        StartClient(PortOf(closed.Get()), server.ProbePort());
        EXPECT_TRUE(WaitFor([&] { return online_.size() >= 2; }));
    }
    EXPECT_TRUE(std::ranges::all_of(online_, [](bool online) { return !online; }));
    SetRendezvousServer({kLoopback, port, server.ProbePort(), 0});
    // The setting is read again on every attempt.
    EXPECT_TRUE(server.Accept().Valid());
}

struct ExtractCase {
    std::string json;
    std::string key;
    std::string value;
};

TEST(JsonExtractStringTest, ScansForTheFirstQuotedValueAfterTheKey) {
    const ExtractCase cases[] = {
        {R"({"type":"register_ack","token":"abc"})", "token", "abc"},
        {R"({"type":"peer_info","candidates":[{"type":"srflx"}]})", "type", "peer_info"},
        {R"({"a":{"type":"inner"},"type":"outer"})", "type", "inner"},
        {R"({"port":40000,"ip":"1.2.3.4"})", "port", "ip"},
        {R"({"message":"say \"hi\""})", "message", "say \\"},
        {R"({"token" "x"})", "token", ""},
        {R"({"token":"unterminated)", "token", ""},
        {R"({"other":"x"})", "token", ""},
        {"", "type", ""},
    };
    for (const ExtractCase& c : cases) EXPECT_EQ(JsonExtractString(c.json, c.key), c.value) << c.json;
}

}  // namespace
}  // namespace vorlyn
