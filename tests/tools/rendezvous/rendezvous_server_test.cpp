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
#include "tests/tools/rendezvous/client_scan.h"
#include "tools/rendezvous/signaling_messages.h"
#include "tools/rendezvous/socket_util.h"

namespace vorlyn::rendezvous {
namespace {

using test::ScanCandidates;
using test::ScannedCandidate;
using test::ScanString;

constexpr int kWaitMs = 3000;

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// One TCP client of the server, reading with deadlines so that a broken server fails the test instead
// of hanging it.
class Client {
public:
    explicit Client(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const sockaddr_in address = Loopback(port);
        connected_ = ::connect(socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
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
    StartServer(Small());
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
    Client first(server_->RelayPort());
    Client second(server_->RelayPort());
    // The first leg starts its session right behind the pairing line, before its partner exists.
    ASSERT_TRUE(first.Send("abc123\nearly"));
    ASSERT_TRUE(second.Send("abc123\n"));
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
    StartServer(options);
    const std::string pairings[] = {"lonely-session\n", "bad id\n", std::string(100, 'a') + "\n",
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
    Register(signaling, "123456789", "192.168.1.20");
    Client waiting(server_->RelayPort());
    ASSERT_TRUE(waiting.Send("pending\n"));
    Client paired(server_->RelayPort());
    Client partner(server_->RelayPort());
    ASSERT_TRUE(paired.Send("joined\n"));
    ASSERT_TRUE(partner.Send("joined\nx"));
    ASSERT_EQ(paired.ReceiveExactly(1), "x");

    server_->Stop();
    EXPECT_TRUE(signaling.ClosedByServer());
    EXPECT_TRUE(waiting.ClosedByServer());
    EXPECT_TRUE(paired.ClosedByServer());
    EXPECT_TRUE(partner.ClosedByServer());
}

}  // namespace
}  // namespace vorlyn::rendezvous
