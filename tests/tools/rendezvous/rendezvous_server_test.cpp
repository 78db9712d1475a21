#include "tools/rendezvous/rendezvous_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/quiet_log.h"
#include "tests/support/log_capture.h"
#include "tests/tools/rendezvous/client_scan.h"
#include "tools/rendezvous/signaling_messages.h"
#include "tools/rendezvous/socket_util.h"

namespace vorlyn::rendezvous {
namespace {

using test::ScanCandidates;
using test::ScannedCandidate;
using test::ScanString;

constexpr int kWaitMs = 3000;

// Linux answers on every 127.0.0.0/8 address, so tests can play clients at different addresses.
sockaddr_in Loopback(std::uint16_t port, const char* address = "127.0.0.1") {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &socketAddress.sin_addr);
    return socketAddress;
}

// One TCP client of the server from the loopback address `from`, reading with deadlines so that a
// broken server fails the test instead of hanging it.
class Client {
public:
    explicit Client(std::uint16_t port, const char* from = "127.0.0.1") : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const sockaddr_in local = Loopback(0, from);
        const sockaddr_in address = Loopback(port);
        connected_ = ::bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0 &&
                     ::connect(socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }

    bool Connected() const { return connected_; }
    bool Send(std::string_view bytes) { return SendAll(socket_.Get(), bytes); }
    void Close() { socket_.Reset(); }

    // Up to `size` bytes, whatever arrives first; empty on close or time-out.
    std::string Receive(std::size_t size, int timeoutMs = kWaitMs) {
        pollfd waiting{socket_.Get(), POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMs) <= 0) return {};
        std::string bytes(size, '\0');
        const ssize_t received = ::recv(socket_.Get(), bytes.data(), size, 0);
        bytes.resize(received > 0 ? static_cast<std::size_t>(received) : 0);
        return bytes;
    }

    // Exactly `size` bytes, or fewer when the deadline passes or the peer closes.
    std::string ReceiveExactly(std::size_t size) {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (bytes.size() < size && std::chrono::steady_clock::now() < deadline) {
            const std::string part = Receive(size - bytes.size());
            if (part.empty()) break;
            bytes += part;
        }
        return bytes;
    }

    // The next line without its line feed; empty on close or time-out.
    std::string ReadLine() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (pending_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            const std::string part = Receive(4096);
            if (part.empty()) break;
            pending_ += part;
        }
        const std::size_t end = pending_.find('\n');
        if (end == std::string::npos) return {};
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
    }

    // True when the server closed the connection (end of stream or reset) within the wait, with
    // nothing else sent first.
    bool ClosedByServer(int timeoutMs = kWaitMs) {
        pollfd waiting{socket_.Get(), POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMs) <= 0) return false;
        char byte;
        return ::recv(socket_.Get(), &byte, 1, 0) <= 0;
    }

    // Sends one byte of a line that never ends every `everyMs` until the server closes the connection;
    // true when it did within the wait.
    bool TrickleUntilClosed(int everyMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!Send("x") || ClosedByServer(everyMs)) return true;
        }
        return false;
    }

private:
    Fd socket_;
    bool connected_ = false;
    std::string pending_;
};

std::string RegisterLine(const std::string& id, const std::string& lanIp) {
    return R"({"type":"register","id":")" + id + R"(","lan_ip":")" + lanIp + R"(","lan_port":9876})" + "\n";
}

std::string ConnectLine(const std::string& target) {
    return R"({"type":"connect_request","target_id":")" + target + R"("})" + "\n";
}

const std::string kHeartbeat = "{\"type\":\"heartbeat\"}\n";

class RendezvousServerTest : public testing::Test {
protected:
    void StartServer(ServerOptions options = {}) {
        options.bindAddress = "127.0.0.1";
        options.signalingPort = 0;
        options.probePort = 0;
        options.relayPort = 0;
        server_ = std::make_unique<RendezvousServer>(options);
        ASSERT_TRUE(server_->Start());
    }

    ServerOptions Small() const {
        ServerOptions options;
        options.maxConnections = 8;
        options.maxConnectionsPerAddress = 8;
        options.newAddressReserve = 0;
        options.maxLineBytes = 512;
        options.pairTimeoutMs = 5000;
        return options;
    }

    void TearDown() override {
        if (server_) server_->Stop();
    }

    // Registers `id` and returns the token of the acknowledgement.
    std::string Register(Client& client, const std::string& id, const std::string& lanIp) {
        EXPECT_TRUE(client.Send(RegisterLine(id, lanIp)));
        const std::string ack = client.ReadLine();
        EXPECT_EQ(ScanString(ack, "type"), "register_ack") << ack;
        return ScanString(ack, "token");
    }

    // A flooding address holding the IDs 333333333 and 444444444, and a viewer (111111111) and a host
    // (222222222) at addresses of their own, all registered.
    struct FloodBed {
        Client floodViewer, floodHost, viewer, host;
    };
    std::unique_ptr<FloodBed> StartFloodBed() {
        const std::uint16_t port = server_->SignalingPort();
        std::unique_ptr<FloodBed> bed(new FloodBed{Client(port, "127.0.0.2"), Client(port, "127.0.0.2"),
                                                   Client(port, "127.0.0.3"), Client(port, "127.0.0.4")});
        Register(bed->floodViewer, "333333333", "192.168.1.30");
        Register(bed->floodHost, "444444444", "192.168.1.31");
        Register(bed->viewer, "111111111", "192.168.1.20");
        Register(bed->host, "222222222", "192.168.1.21");
        return bed;
    }

    // Registers `viewer` and `host`, has the viewer ask for the host and returns the session id of the
    // introduction that both received.
    std::string Introduce(Client& viewer, Client& host) {
        Register(viewer, "111111111", "192.168.1.20");
        Register(host, "222222222", "192.168.1.21");
        EXPECT_TRUE(viewer.Send(ConnectLine("222222222")));
        const std::string sessionId = ScanString(viewer.ReadLine(), "session_id");
        EXPECT_EQ(ScanString(host.ReadLine(), "session_id"), sessionId);
        EXPECT_FALSE(sessionId.empty());
        return sessionId;
    }

    // Sends a "udp_probe" from a fresh loopback UDP socket and returns that socket's port.
    std::uint16_t Probe(std::vector<Fd>& sockets, const std::string& id, const std::string& token) {
        Fd& socket = sockets.emplace_back(::socket(AF_INET, SOCK_DGRAM, 0));
        const sockaddr_in local = Loopback(0);
        EXPECT_EQ(::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
        const std::string datagram = R"({"type":"udp_probe","id":")" + id + R"(","token":")" + token + R"("})";
        const sockaddr_in server = Loopback(server_->ProbePort());
        EXPECT_EQ(::sendto(socket.Get(), datagram.data(), datagram.size(), 0,
                           reinterpret_cast<const sockaddr*>(&server), sizeof(server)),
                  static_cast<ssize_t>(datagram.size()));
        return LocalPort(socket.Get());
    }

    std::unique_ptr<RendezvousServer> server_;
};

TEST_F(RendezvousServerTest, RegisterIsAcknowledgedWithAFreshSafeToken) {
    StartServer(Small());
    Client first(server_->SignalingPort());
    Client second(server_->SignalingPort());
    const std::string firstToken = Register(first, "123456789", "192.168.1.20");
    const std::string secondToken = Register(second, "987654321", "192.168.1.21");
    EXPECT_EQ(firstToken.size(), 32u);
    EXPECT_NE(firstToken, secondToken);
    EXPECT_EQ(firstToken.find_first_not_of("0123456789abcdef"), std::string::npos);

    ASSERT_TRUE(first.Send(kHeartbeat));
    EXPECT_EQ(first.ReadLine(), "{\"type\":\"heartbeat_ack\"}");
    // The client re-registers on the same connection only after a reconnect, but an acknowledgement
    // repeated on the same connection keeps the token its probes use.
    EXPECT_EQ(Register(first, "123456789", "192.168.1.20"), firstToken);
}

TEST_F(RendezvousServerTest, SecondLiveRegistrationOfAnIdIsRefusedUntilTheFirstEnds) {
    StartServer(Small());
    auto holder = std::make_unique<Client>(server_->SignalingPort());
    Register(*holder, "123456789", "192.168.1.20");

    Client latecomer(server_->SignalingPort());
    ASSERT_TRUE(latecomer.Send(RegisterLine("123456789", "192.168.1.30")));
    const std::string refusal = latecomer.ReadLine();
    EXPECT_EQ(ScanString(refusal, "type"), "error");
    EXPECT_EQ(ScanString(refusal, "message"), "id_in_use");

    holder.reset();
    std::string answer;
    for (int attempt = 0; attempt < 100 && ScanString(answer, "type") != "register_ack"; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(latecomer.Send(RegisterLine("123456789", "192.168.1.30")));
        answer = latecomer.ReadLine();
    }
    EXPECT_EQ(ScanString(answer, "type"), "register_ack") << answer;
}

TEST_F(RendezvousServerTest, ConnectRequestIntroducesBothSidesWithEachOthersCandidates) {
    ServerOptions options = Small();
    // The viewer asks until both probes have been seen.
    options.idIntroductionBurst = 100;
    options.addressIntroductionBurst = 100;
    options.targetIntroductionBurst = 100;
    StartServer(options);
    Client viewer(server_->SignalingPort());
    Client host(server_->SignalingPort());
    const std::string viewerToken = Register(viewer, "111111111", "192.168.1.20");
    const std::string hostToken = Register(host, "222222222", "10.0.0.7");

    std::vector<Fd> probeSockets;
    // A probe with a stranger's token is ignored; the later, valid one is the address that counts.
    Probe(probeSockets, "111111111", hostToken);
    const std::uint16_t viewerUdpPort = Probe(probeSockets, "111111111", viewerToken);
    const std::uint16_t hostUdpPort = Probe(probeSockets, "222222222", hostToken);

    // Probes are datagrams: ask again until both have been recorded (they are handled in order).
    std::string toViewer;
    std::string toHost;
    for (int attempt = 0; attempt < 100; ++attempt) {
        ASSERT_TRUE(viewer.Send(ConnectLine("222222222")));
        toHost = host.ReadLine();
        toViewer = viewer.ReadLine();
        if (ScanCandidates(toViewer).size() == 2 && ScanCandidates(toHost).size() == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    EXPECT_EQ(ScanString(toViewer, "type"), "peer_info") << toViewer;
    EXPECT_EQ(ScanString(toViewer, "role"), "viewer");
    EXPECT_EQ(ScanString(toViewer, "peer_id"), "222222222");
    EXPECT_EQ(ScanCandidates(toViewer),
              (std::vector<ScannedCandidate>{{"127.0.0.1", hostUdpPort, "srflx"}, {"10.0.0.7", 9876, "host"}}));

    EXPECT_EQ(ScanString(toHost, "type"), "peer_info") << toHost;
    EXPECT_EQ(ScanString(toHost, "role"), "host");
    EXPECT_EQ(ScanString(toHost, "peer_id"), "111111111");
    EXPECT_EQ(ScanCandidates(toHost),
              (std::vector<ScannedCandidate>{{"127.0.0.1", viewerUdpPort, "srflx"}, {"192.168.1.20", 9876, "host"}}));

    const std::string sessionId = ScanString(toViewer, "session_id");
    EXPECT_FALSE(sessionId.empty());
    EXPECT_EQ(ScanString(toHost, "session_id"), sessionId);
    EXPECT_FALSE(ScanString(toViewer, "session_token").empty());
    EXPECT_EQ(ScanString(toHost, "session_token"), ScanString(toViewer, "session_token"));
}

// A stranger states a public address as its "lan_ip" and asks for a host: the host's introduction does
// not carry it, so the host is never told to punch there. The observed address still travels.
TEST_F(RendezvousServerTest, AStatedPublicAddressIsNotPassedOn) {
    ServerOptions options = Small();
    // The stranger asks until its probe has been seen.
    options.idIntroductionBurst = 100;
    options.addressIntroductionBurst = 100;
    options.targetIntroductionBurst = 100;
    StartServer(options);
    Client stranger(server_->SignalingPort());
    Client host(server_->SignalingPort());
    ASSERT_TRUE(stranger.Send(R"({"type":"register","id":"111111111","lan_ip":"198.51.100.7","lan_port":53})"
                              "\n"));
    const std::string token = ScanString(stranger.ReadLine(), "token");
    ASSERT_FALSE(token.empty()) << "the registration stands";
    Register(host, "222222222", "192.168.1.21");
    std::vector<Fd> probeSockets;
    const std::uint16_t strangerUdpPort = Probe(probeSockets, "111111111", token);

    std::string toHost;
    for (int attempt = 0; attempt < 100 && ScanCandidates(toHost).empty(); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(stranger.Send(ConnectLine("222222222")));
        ASSERT_FALSE(stranger.ReadLine().empty());
        toHost = host.ReadLine();
        ASSERT_EQ(ScanString(toHost, "type"), "peer_info") << toHost;
    }
    EXPECT_EQ(ScanCandidates(toHost), (std::vector<ScannedCandidate>{{"127.0.0.1", strangerUdpPort, "srflx"}}));
}

TEST_F(RendezvousServerTest, ConnectRequestsThatCannotBeServedGetAnErrorAndKeepTheConnection) {
    StartServer(Small());
    Client registered(server_->SignalingPort());
    Register(registered, "111111111", "192.168.1.20");
    Client anonymous(server_->SignalingPort());

    const struct {
        Client* from;
        std::string target;
        std::string_view message;
    } cases[] = {
        {&registered, "999999999", kErrorTargetOffline},
        {&registered, "111111111", kErrorOwnId},
        {&registered, "99\\\"9", kErrorMalformed},
        {&anonymous, "111111111", kErrorNotRegistered},
    };
    for (const auto& testCase : cases) {
        ASSERT_TRUE(testCase.from->Send(ConnectLine(testCase.target)));
        const std::string answer = testCase.from->ReadLine();
        EXPECT_EQ(ScanString(answer, "type"), "error") << testCase.target;
        EXPECT_EQ(ScanString(answer, "message"), testCase.message) << testCase.target;
        ASSERT_TRUE(testCase.from->Send(kHeartbeat));
        EXPECT_EQ(ScanString(testCase.from->ReadLine(), "type"), "heartbeat_ack") << testCase.target;
    }
}

TEST_F(RendezvousServerTest, RelayJoinsTwoLegsAndCopiesBytesUnchangedBothWays) {
    StartServer(Small());
    Client viewer(server_->SignalingPort());
    Client host(server_->SignalingPort());
    const std::string pairing = Introduce(viewer, host) + "\n";
    Client first(server_->RelayPort());
    Client second(server_->RelayPort());
    // The first leg starts its session right behind the pairing line, before its partner exists.
    ASSERT_TRUE(first.Send(pairing + "early"));
    ASSERT_TRUE(second.Send(pairing));
    EXPECT_EQ(second.ReceiveExactly(5), "early");

    std::string payload(300000, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 251);
    std::thread sender([&] { second.Send(payload); });
    const std::string received = first.ReceiveExactly(payload.size());
    sender.join();
    EXPECT_TRUE(received == payload) << "received " << received.size() << " of " << payload.size() << " bytes";

    ASSERT_TRUE(first.Send("\nreply\n"));
    EXPECT_EQ(second.ReceiveExactly(7), "\nreply\n");

    // Either side closing ends the other.
    first.Close();
    EXPECT_TRUE(second.ClosedByServer());
}

TEST_F(RendezvousServerTest, UnpairedOrUnnamedRelayLegsAreClosed) {
    ServerOptions options = Small();
    options.pairTimeoutMs = 200;
    // The host's signaling client sends its first line only after the viewer's registration round trip: the
    // bound leaves room for that on a loaded machine and still closes the silent leg well within the wait.
    options.firstLineTimeoutMs = 1000;
    StartServer(options);
    Client viewer(server_->SignalingPort());
    Client host(server_->SignalingPort());
    const std::string lonely = Introduce(viewer, host) + "\n";
    const std::string pairings[] = {lonely, "never-issued\n", "bad id\n", std::string(100, 'a') + "\n",
                                    std::string("\0\n", 2)};
    for (const std::string& pairing : pairings) {
        Client leg(server_->RelayPort());
        ASSERT_TRUE(leg.Send(pairing));
        EXPECT_TRUE(leg.ClosedByServer()) << pairing;
    }
    // A leg that never finishes its pairing line is closed too.
    Client silent(server_->RelayPort());
    ASSERT_TRUE(silent.Send("half"));
    EXPECT_TRUE(silent.ClosedByServer());
}

TEST_F(RendezvousServerTest, OverlongSignalingLineDropsTheConnection) {
    StartServer(Small());
    for (const std::string& line : {std::string(600, 'x'), std::string(600, ' ') + kHeartbeat}) {
        Client client(server_->SignalingPort());
        ASSERT_TRUE(client.Send(line));
        EXPECT_TRUE(client.ClosedByServer()) << line.size();
    }
    // A line just within the bound is still served.
    Client client(server_->SignalingPort());
    ASSERT_TRUE(client.Send(std::string(512 - kHeartbeat.size() + 1, ' ') + kHeartbeat));
    EXPECT_EQ(ScanString(client.ReadLine(), "type"), "heartbeat_ack");
}

TEST_F(RendezvousServerTest, GarbageIsAnsweredOrIgnoredAndTheServerKeepsServing) {
    StartServer(Small());
    Client client(server_->SignalingPort());
    const std::string ignored[] = {"not json",
                                   std::string("\0\x01\xfe\xff{", 5),
                                   "{}",
                                   R"({"type":5})",
                                   R"({"type":"unknown"})",
                                   std::string(17, '[') + std::string(17, ']'),
                                   "\r"};
    const std::string malformed[] = {R"({"type":"register"})", R"({"type":"register","id":"a\"b"})",
                                     R"({"type":"register","id":"1","lan_ip":"not-an-ip"})",
                                     R"({"type":"connect_request","target_id":5})"};
    for (const std::string& line : ignored) ASSERT_TRUE(client.Send(line + "\n"));
    for (const std::string& line : malformed) ASSERT_TRUE(client.Send(line + "\n"));
    ASSERT_TRUE(client.Send(kHeartbeat));
    for (std::size_t i = 0; i < std::size(malformed); ++i) {
        EXPECT_EQ(client.ReadLine(), "{\"type\":\"error\",\"message\":\"Malformed request.\"}");
    }
    EXPECT_EQ(client.ReadLine(), "{\"type\":\"heartbeat_ack\"}");

    Fd udp(::socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in probePort = Loopback(server_->ProbePort());
    for (const std::string& datagram : {std::string(2000, '{'), std::string("\0\0\0", 3), std::string("{\"type\":")}) {
        ::sendto(udp.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&probePort),
                 sizeof(probePort));
    }
    EXPECT_FALSE(Register(client, "123456789", "10.1.2.3").empty());
}

TEST_F(RendezvousServerTest, ConnectionCapRefusesTheExtraConnection) {
    ServerOptions options = Small();
    options.maxConnections = 2;
    StartServer(options);
    std::vector<std::unique_ptr<Client>> admitted;
    for (int i = 0; i < 2; ++i) {
        admitted.push_back(std::make_unique<Client>(server_->SignalingPort()));
        ASSERT_TRUE(admitted.back()->Send(kHeartbeat));
        ASSERT_EQ(ScanString(admitted.back()->ReadLine(), "type"), "heartbeat_ack");
    }
    Client extra(server_->SignalingPort());
    EXPECT_TRUE(extra.ClosedByServer());

    // A freed slot is given to the next connection.
    admitted.pop_back();
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Client next(server_->SignalingPort());
        served = next.Send(kHeartbeat) && ScanString(next.ReadLine(), "type") == "heartbeat_ack";
    }
    EXPECT_TRUE(served);
}

TEST_F(RendezvousServerTest, SilentConnectionIsClosedAndItsIdFreed) {
    ServerOptions options = Small();
    options.idleTimeoutMs = 300;
    StartServer(options);
    Client vanished(server_->SignalingPort());
    Register(vanished, "123456789", "192.168.1.20");
    EXPECT_TRUE(vanished.ClosedByServer());

    Client successor(server_->SignalingPort());
    EXPECT_FALSE(Register(successor, "123456789", "192.168.1.21").empty());
}

TEST_F(RendezvousServerTest, StopEndsOpenConnectionsAndWaitingLegs) {
    StartServer(Small());
    Client signaling(server_->SignalingPort());
    Client host(server_->SignalingPort());
    const std::string pending = Introduce(signaling, host) + "\n";
    ASSERT_TRUE(signaling.Send(ConnectLine("222222222")));
    const std::string joined = ScanString(signaling.ReadLine(), "session_id") + "\n";
    Client waiting(server_->RelayPort());
    ASSERT_TRUE(waiting.Send(pending));
    Client paired(server_->RelayPort());
    Client partner(server_->RelayPort());
    ASSERT_TRUE(paired.Send(joined));
    ASSERT_TRUE(partner.Send(joined + "x"));
    ASSERT_EQ(paired.ReceiveExactly(1), "x");

    server_->Stop();
    EXPECT_TRUE(signaling.ClosedByServer());
    EXPECT_TRUE(waiting.ClosedByServer());
    EXPECT_TRUE(paired.ClosedByServer());
    EXPECT_TRUE(partner.ClosedByServer());
}

TEST_F(RendezvousServerTest, RelayPairsOnlyTheTwoSidesOfAnIssuedSession) {
    StartServer(Small());
    Client viewer(server_->SignalingPort(), "127.0.0.2");
    Client host(server_->SignalingPort(), "127.0.0.3");
    const std::string pairing = Introduce(viewer, host) + "\n";

    // A well-formed id the server never handed out, and the issued one from an address of neither side.
    const struct {
        std::string line;
        const char* from;
    } strangers[] = {{std::string(32, 'a') + "\n", "127.0.0.2"}, {pairing, "127.0.0.4"}};
    for (const auto& stranger : strangers) {
        Client leg(server_->RelayPort(), stranger.from);
        ASSERT_TRUE(leg.Send(stranger.line + "hello"));
        EXPECT_TRUE(leg.ClosedByServer()) << stranger.from;
    }

    // Two legs from the viewer's address: whichever comes second finds the viewer's side taken and is
    // not the host's; the other is paired with the host's leg.
    Client viewerLegs[] = {Client(server_->RelayPort(), "127.0.0.2"), Client(server_->RelayPort(), "127.0.0.2")};
    for (Client& leg : viewerLegs) ASSERT_TRUE(leg.Send(pairing));
    Client hostLeg(server_->RelayPort(), "127.0.0.3");
    ASSERT_TRUE(hostLeg.Send(pairing + "to viewer"));
    const std::string received[] = {viewerLegs[0].ReceiveExactly(9), viewerLegs[1].ReceiveExactly(9)};
    const int paired = received[0] == "to viewer" ? 0 : 1;
    EXPECT_EQ(received[paired], "to viewer");
    EXPECT_EQ(received[1 - paired], "");
    EXPECT_TRUE(viewerLegs[1 - paired].ClosedByServer());
    Client& viewerLeg = viewerLegs[paired];
    // Both sides are in: a third leg finds the session gone, from either address.
    for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
        Client third(server_->RelayPort(), from);
        ASSERT_TRUE(third.Send(pairing));
        EXPECT_TRUE(third.ClosedByServer()) << from;
    }
    ASSERT_TRUE(viewerLeg.Send("to host"));
    EXPECT_EQ(hostLeg.ReceiveExactly(7), "to host");
}

TEST_F(RendezvousServerTest, ExpiredSessionIdNoLongerPairs) {
    ServerOptions options = Small();
    options.pairTimeoutMs = 200;
    StartServer(options);
    Client viewer(server_->SignalingPort());
    Client host(server_->SignalingPort());
    const std::string pairing = Introduce(viewer, host) + "\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));

    Client first(server_->RelayPort());
    Client second(server_->RelayPort());
    ASSERT_TRUE(first.Send(pairing));
    ASSERT_TRUE(second.Send(pairing + "x"));
    EXPECT_TRUE(first.ClosedByServer());
    EXPECT_TRUE(second.ClosedByServer());
}

// However its bytes trickle in, a line that is not complete in time ends the connection: the first
// line from the connect on, a later one from its first byte on. The idle time is far longer.
TEST_F(RendezvousServerTest, ALineNotCompleteInTimeEndsTheConnection) {
    ServerOptions options = Small();
    options.firstLineTimeoutMs = 500;
    options.lineTimeoutMs = 500;
    StartServer(options);

    Client silent(server_->SignalingPort());
    EXPECT_TRUE(silent.ClosedByServer());

    Client trickledFirst(server_->SignalingPort());
    EXPECT_TRUE(trickledFirst.TrickleUntilClosed(50));

    Client trickledLater(server_->SignalingPort());
    ASSERT_TRUE(trickledLater.Send(kHeartbeat));
    ASSERT_EQ(ScanString(trickledLater.ReadLine(), "type"), "heartbeat_ack");
    EXPECT_TRUE(trickledLater.TrickleUntilClosed(50));

    // Complete lines keep a connection open past both deadlines.
    Client steady(server_->SignalingPort());
    for (int i = 0; i < 4; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ASSERT_TRUE(steady.Send(kHeartbeat));
        ASSERT_EQ(ScanString(steady.ReadLine(), "type"), "heartbeat_ack") << i;
    }
}

TEST_F(RendezvousServerTest, SlowConnectionsFromOneAddressDoNotKeepOthersOut) {
    ServerOptions options = Small();
    options.maxConnectionsPerAddress = 3;
    options.newAddressReserve = 2;
    StartServer(options);
    for (const std::uint16_t port : {server_->SignalingPort(), server_->RelayPort()}) {
        // Each sends a byte of a line it never finishes; the deadlines are far off.
        std::vector<std::unique_ptr<Client>> slow;
        for (int i = 0; i < 3; ++i) {
            slow.push_back(std::make_unique<Client>(port, "127.0.0.1"));
            ASSERT_TRUE(slow.back()->Send("{"));
        }
        for (int i = 0; i < 2; ++i) {
            Client refused(port, "127.0.0.1");
            EXPECT_TRUE(refused.ClosedByServer()) << port;
        }
        for (const auto& client : slow) EXPECT_FALSE(client->ClosedByServer(50)) << port;
    }

    Client good(server_->SignalingPort(), "127.0.0.2");
    EXPECT_FALSE(Register(good, "123456789", "192.168.1.20").empty());
    ASSERT_TRUE(good.Send(kHeartbeat));
    EXPECT_EQ(ScanString(good.ReadLine(), "type"), "heartbeat_ack");
}

// The last slots go only to addresses without a connection: several addresses sharing out the rest
// still leave every newcomer a way in until the port is full.
TEST_F(RendezvousServerTest, LastSlotsAreKeptForNewAddresses) {
    ServerOptions options = Small();
    options.maxConnections = 4;
    options.maxConnectionsPerAddress = 4;
    options.newAddressReserve = 2;
    StartServer(options);
    const struct {
        const char* from;
        bool admitted;
    } arrivals[] = {{"127.0.0.1", true},  {"127.0.0.1", true},  {"127.0.0.1", false},
                    {"127.0.0.2", true},  {"127.0.0.2", false}, {"127.0.0.3", true},
                    {"127.0.0.4", false}};
    std::vector<std::unique_ptr<Client>> open;
    for (const auto& arrival : arrivals) {
        auto client = std::make_unique<Client>(server_->SignalingPort(), arrival.from);
        if (!arrival.admitted) {
            EXPECT_TRUE(client->ClosedByServer()) << arrival.from;
            continue;
        }
        ASSERT_TRUE(client->Send(kHeartbeat));
        EXPECT_EQ(ScanString(client->ReadLine(), "type"), "heartbeat_ack") << arrival.from;
        open.push_back(std::move(client));
    }
}

// The answers to `count` connect requests for `target`, sent at once.
std::vector<std::string> AskRepeatedly(Client& client, const std::string& target, int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += ConnectLine(target);
    EXPECT_TRUE(client.Send(lines));
    std::vector<std::string> answers;
    for (int i = 0; i < count; ++i) answers.push_back(client.ReadLine());
    return answers;
}

// One address holding two IDs asks for introductions in a loop, far more than the server holds
// sessions: it gets its burst and then refusals, and a viewer at another address is introduced every
// time throughout. The refusals cost one log line, not one each.
TEST_F(RendezvousServerTest, OneFloodingClientDoesNotKeepOthersFromBeingIntroduced) {
    test::LogCapture log;
    ServerOptions options = Small();
    options.maxOpenSessions = 16;
    options.refusalLogIntervalMs = 3600 * 1000;
    StartServer(options);
    const std::unique_ptr<FloodBed> bed = StartFloodBed();
    auto& [floodViewer, floodHost, viewer, host] = *bed;

    std::size_t introduced = 0;
    for (int round = 0; round < 6; ++round) {
        for (const std::string& answer : AskRepeatedly(floodViewer, "444444444", 8)) {
            if (ScanString(answer, "type") == "peer_info") {
                ++introduced;
            } else {
                EXPECT_EQ(ScanString(answer, "message"), kErrorTooManyRequests) << round << ": " << answer;
            }
        }
        ASSERT_TRUE(viewer.Send(ConnectLine("222222222")));
        const std::string toViewer = viewer.ReadLine();
        EXPECT_EQ(ScanString(toViewer, "type"), "peer_info") << round << ": " << toViewer;
        const std::string sessionId = ScanString(toViewer, "session_id");
        if (!sessionId.empty()) {
            EXPECT_EQ(ScanString(host.ReadLine(), "session_id"), sessionId) << round;
        }
    }
    EXPECT_EQ(introduced, options.idIntroductionBurst);
    const std::string text = log.Text();
    const std::string refusalLine = "connect request(s) over the rate limit";
    const std::size_t first = text.find(refusalLine);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(refusalLine, first + 1), std::string::npos);
}

// IDs registered one after another on one connection share their address's bucket; another address
// has a bucket of its own.
TEST_F(RendezvousServerTest, IntroductionsAreLimitedPerIdAndPerAddress) {
    ServerOptions options = Small();
    options.idIntroductionBurst = 2;
    options.addressIntroductionBurst = 3;
    StartServer(options);
    Client host(server_->SignalingPort(), "127.0.0.4");
    Register(host, "222222222", "192.168.1.21");
    Client flooder(server_->SignalingPort(), "127.0.0.2");
    Client other(server_->SignalingPort(), "127.0.0.3");
    Register(other, "555555555", "192.168.1.40");

    const struct {
        Client* from;
        const char* id;
        int introduced;  // of 3 requests
    } steps[] = {{&flooder, "333333333", 2}, {&flooder, "666666666", 1}, {&flooder, "777777777", 0},
                 {&other, "555555555", 2}};
    for (const auto& step : steps) {
        if (step.from == &flooder) Register(flooder, step.id, "192.168.1.30");
        int introduced = 0;
        for (const std::string& answer : AskRepeatedly(*step.from, "222222222", 3)) {
            if (ScanString(answer, "type") == "peer_info") {
                ++introduced;
                ASSERT_FALSE(host.ReadLine().empty());
            } else {
                EXPECT_EQ(ScanString(answer, "message"), kErrorTooManyRequests) << step.id;
            }
        }
        EXPECT_EQ(introduced, step.introduced) << step.id;
    }
}

// Many addresses, each with an ID of its own and within its own limits, ask for one host: the host is
// introduced only its burst of times, the rest are refused with the limiter's text and one log line,
// and another host stays reachable throughout.
TEST_F(RendezvousServerTest, ACrowdCannotFloodOneHostWithIntroductions) {
    test::LogCapture log;
    ServerOptions options = Small();
    options.maxConnections = 64;
    options.targetIntroductionBurst = 4;
    options.refusalLogIntervalMs = 3600 * 1000;
    StartServer(options);
    Client host(server_->SignalingPort(), "127.0.1.1");
    Client otherHost(server_->SignalingPort(), "127.0.1.2");
    Register(host, "222222222", "192.168.1.21");
    Register(otherHost, "555555555", "192.168.1.22");

    std::vector<std::unique_ptr<Client>> crowd;
    std::size_t introduced = 0;
    for (int i = 0; i < 12; ++i) {
        const std::string from = "127.0.2." + std::to_string(i + 1);
        auto& client = crowd.emplace_back(std::make_unique<Client>(server_->SignalingPort(), from.c_str()));
        Register(*client, std::to_string(300000000 + i), "192.168.1.30");
        for (const std::string& answer : AskRepeatedly(*client, "222222222", 2)) {
            if (ScanString(answer, "type") == "peer_info") {
                ++introduced;
                ASSERT_EQ(ScanString(host.ReadLine(), "type"), "peer_info");
            } else {
                EXPECT_EQ(ScanString(answer, "message"), kErrorTooManyRequests) << from << ": " << answer;
            }
        }
    }
    EXPECT_EQ(introduced, options.targetIntroductionBurst);
    Client viewer(server_->SignalingPort(), "127.0.1.3");
    Register(viewer, "111111111", "192.168.1.20");
    EXPECT_EQ(ScanString(AskRepeatedly(viewer, "555555555", 1)[0], "type"), "peer_info");
    EXPECT_EQ(ScanString(otherHost.ReadLine(), "type"), "peer_info");

    const std::string text = log.Text();
    const std::string refusalLine = "connect request(s) over the rate limit";
    const std::size_t first = text.find(refusalLine);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(refusalLine, first + 1), std::string::npos);
    EXPECT_NE(text.find("for 222222222 was over the target's limit"), std::string::npos) << text;
}

// Rate limits set far out of the way: the book fills up, and the flooding address gives up its oldest
// sessions to others, which then no longer pair at the relay, while its newest still do.
TEST_F(RendezvousServerTest, AFullBookDropsTheOldestSessionsOfTheAddressHoldingMost) {
    ServerOptions options = Small();
    options.maxOpenSessions = 4;
    options.idIntroductionBurst = 1000;
    options.addressIntroductionBurst = 1000;
    options.targetIntroductionBurst = 1000;
    StartServer(options);
    const std::unique_ptr<FloodBed> bed = StartFloodBed();
    auto& [floodViewer, floodHost, viewer, host] = *bed;

    std::vector<std::string> floodSessions;
    for (const std::string& answer : AskRepeatedly(floodViewer, "444444444", 4)) {
        ASSERT_EQ(ScanString(answer, "type"), "peer_info") << answer;
        floodSessions.push_back(ScanString(answer, "session_id"));
    }
    // The book is full: the flood asks for more in vain, the other viewer twice with success.
    EXPECT_EQ(ScanString(AskRepeatedly(floodViewer, "444444444", 1)[0], "message"), kErrorServer);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ScanString(AskRepeatedly(viewer, "222222222", 1)[0], "type"), "peer_info") << i;
    }
    // Two flood sessions are left against the other viewer's two: no one gives way to either now.
    EXPECT_EQ(ScanString(AskRepeatedly(viewer, "222222222", 1)[0], "message"), kErrorServer);

    // Both legs of a flood session come from 127.0.0.2, which held both of its sides.
    for (const std::string& dropped : {floodSessions[0], floodSessions[1]}) {
        Client leg(server_->RelayPort(), "127.0.0.2");
        ASSERT_TRUE(leg.Send(dropped + "\n"));
        EXPECT_TRUE(leg.ClosedByServer()) << dropped;
    }
    Client first(server_->RelayPort(), "127.0.0.2");
    Client second(server_->RelayPort(), "127.0.0.2");
    ASSERT_TRUE(first.Send(floodSessions[3] + "\n"));
    ASSERT_TRUE(second.Send(floodSessions[3] + "\nx"));
    EXPECT_EQ(first.ReceiveExactly(1), "x");
}

}  // namespace
}  // namespace vorlyn::rendezvous
