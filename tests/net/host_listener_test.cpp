#include "net/host_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/prompt/screen_permission.h"
#include "foundation/activity_log.h"
#include "foundation/process/app_running.h"
#include "net/auth/password_attempt_limiter.h"
#include "net/host_connection_slot.h"
#include "net/opening_records.h"
#include "net/secure_channel.h"
#include "net/session_auth.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "tests/net/inbound_limits_scope.h"
#include "tests/net/loopback_sockets.h"
#include "tests/net/loopback_stream.h"
#include "tests/net/password_home_suite.h"
#include "tests/net/quiet_log.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::BoundLoopbackSocket;
using test::kLoopback;
using test::PortOf;

std::int64_t NowMs() { return platform::SteadyNanoseconds() / 1'000'000; }

struct RunnerCall {
    int fd;
    std::string route;
    bool viaRelay;
    std::string peerId;
};

// Records every call of the runner and writes one byte to each connection, so the viewer side can
// tell that its own connection reached the runner.
class RecordingRunner {
public:
    HostConnectionRunner Runner() {
        return [this](int fd, const char* route, bool viaRelay, const std::string& peerId) {
            ::send(fd, "H", 1, MSG_NOSIGNAL);
            std::lock_guard lock(mutex_);
            calls_.push_back({fd, route, viaRelay, peerId});
            changed_.notify_all();
        };
    }

    std::vector<RunnerCall> WaitForCalls(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_.size() >= count; });
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RunnerCall> calls_;
};

// Reads what the host side sent until it closes the connection; gives up after 5 s.
std::string ReadUntilClosed(int fd) {
    std::string received;
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 5000) != 1) return received + "<no close>";
        char buffer[16];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) return received;
        received.append(buffer, static_cast<std::size_t>(n));
    }
}

// Collects activity lines through the user-interface hook. Seeing a connection's last line means its
// thread is done with the loggers, so a test can end without leaving it behind.
class ActivityLines {
public:
    ActivityLines() {
        platform::MainQueue::Instance().RunPending();
        SetLogCallback([this](const std::string& line) { lines_.push_back(line); });
    }
    ~ActivityLines() {
        SetLogCallback({});
        platform::MainQueue::Instance().RunPending();
    }

    // Pumps the main queue until `line` was seen `count` times or 5 s passed.
    std::size_t WaitFor(const std::string& line, std::size_t count) {
        const std::int64_t giveUp = NowMs() + 5000;
        while (Count(line) < count && NowMs() < giveUp) {
            platform::MainQueue::Instance().RunFor(std::chrono::milliseconds(20));
        }
        return Count(line);
    }

    std::size_t Count(const std::string& line) const { return std::ranges::count(lines_, line); }

    // Lines seen so far that start with `prefix`, after the main queue delivered what is pending.
    std::size_t CountStartingWith(const std::string& prefix) {
        platform::MainQueue::Instance().RunPending();
        return std::ranges::count_if(lines_, [&](const std::string& line) { return line.starts_with(prefix); });
    }

private:
    std::vector<std::string> lines_;
};

constexpr const char* kEndedLine = "[Host] Inbound connection ended.";

class HostListenerTest : public testing::Test {
protected:
    void SetUp() override {
        g_appRunning = true;
        const int fd = OpenHostStreamingSocket({.bindAddress = kLoopback, .port = 0});
        ASSERT_GE(fd, 0);
        port_ = PortOf(fd);
        listener_ = std::thread(ServeHostStreamingConnections, fd, recorder_.Runner());
    }

    void TearDown() override {
        StopListener();
        g_appRunning = true;
        const std::size_t handed = recorder_.WaitForCalls(0).size();
        EXPECT_EQ(activity_.WaitFor(kEndedLine, handed), handed);
    }

    void StopListener() {
        g_appRunning = false;
        if (listener_.joinable()) listener_.join();
    }

    MacSocket Dial() { return MacSocket(ConnectMacTcp(kLoopback, port_, 2000)); }

    ActivityLines activity_;
    std::uint16_t port_ = 0;
    RecordingRunner recorder_;
    std::thread listener_;
};

TEST_F(HostListenerTest, EachConnectionReachesTheRunnerAsADirectLanRoute) {
    MacSocket first = Dial();
    MacSocket second = Dial();
    ASSERT_TRUE(first.Valid());
    ASSERT_TRUE(second.Valid());

    const std::vector<RunnerCall> calls = recorder_.WaitForCalls(2);
    ASSERT_EQ(calls.size(), 2u);
    for (const RunnerCall& call : calls) {
        EXPECT_EQ(call.route, "DirectLanHost");
        EXPECT_FALSE(call.viaRelay);
        EXPECT_TRUE(call.peerId.empty());
    }
    // The runner wrote to each connection, and the listener closed it once the runner returned (so the second
    // connection may reuse the first one's descriptor number).
    EXPECT_EQ(ReadUntilClosed(first.Get()), "H");
    EXPECT_EQ(ReadUntilClosed(second.Get()), "H");
}

TEST_F(HostListenerTest, ClearingTheRunFlagStopsTheListenerPromptly) {
    const std::int64_t start = NowMs();
    StopListener();
    EXPECT_LT(NowMs() - start, 2000);
    // The listening socket is closed: nobody answers any more.
    errno = 0;
    EXPECT_EQ(ConnectMacTcp(kLoopback, port_, 1000), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(HostListenerSocket, AnnouncesItselfAndLogsBindFailure) {
    test::LogCapture capture;
    const int fd = OpenHostStreamingSocket({.bindAddress = kLoopback, .port = 0});
    ASSERT_GE(fd, 0);
    const std::uint16_t port = PortOf(fd);
    // Taken without SO_REUSEPORT on the other socket: a second bind must fail.
    MacSocket occupied = BoundLoopbackSocket(SOCK_STREAM);
    ASSERT_TRUE(occupied.Valid());
    const std::uint16_t occupiedPort = PortOf(occupied.Get());
    EXPECT_EQ(OpenHostStreamingSocket({.bindAddress = kLoopback, .port = occupiedPort}), -1);
    ::close(fd);

    const std::string log = capture.Text();
    EXPECT_NE(log.find("[HOST] Listening for incoming viewer sessions on port " + std::to_string(port)),
              std::string::npos);
    EXPECT_NE(log.find("[+] Host listener active on TCP port " + std::to_string(port)), std::string::npos);
    EXPECT_NE(log.find("[HOST] Could not bind TCP stream port " + std::to_string(occupiedPort)), std::string::npos);
}

TEST(HostListenerSocket, AcceptedConnectionIsAnnounced) {
    test::LogCapture capture;
    g_appRunning = true;
    ActivityLines activity;
    RecordingRunner recorder;
    const int fd = OpenHostStreamingSocket({.bindAddress = kLoopback, .port = 0});
    ASSERT_GE(fd, 0);
    std::thread listener(ServeHostStreamingConnections, fd, recorder.Runner());
    {
        MacSocket viewer(ConnectMacTcp(kLoopback, PortOf(fd), 2000));
        ASSERT_TRUE(viewer.Valid());
        EXPECT_EQ(ReadUntilClosed(viewer.Get()), "H");
    }
    EXPECT_EQ(activity.WaitFor(kEndedLine, 1), 1u);
    g_appRunning = false;
    listener.join();
    g_appRunning = true;

    EXPECT_EQ(activity.Count("[+] Inbound connection request from 127.0.0.1"), 1u);
    EXPECT_TRUE(capture.Contains("[HOST] Accepted incoming connection from 127.0.0.1"));
}

// The host side as far as the verdict: the secure handshake, then the authorisation. An admitted
// viewer keeps its connection, and its slot, until it closes it.
void AuthoriseOnly(int fd, const char* /*route*/, bool /*viaRelay*/, const std::string& /*peerId*/) {
    SecureChannel channel;
    if (!channel.Handshake(fd, false, "TEST-HOST")) return;
    RegisterSecureChannel(fd, &channel);
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    char address[INET_ADDRSTRLEN] = "?";
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof(address));
    }
    if (sessionauth::AuthorizeInbound(fd, "TEST", address, channel.PeerFingerprint()).accepted) {
        char byte = 0;
        while (::recv(fd, &byte, 1, 0) > 0) {
        }
    }
    UnregisterSecureChannel(fd);
    ::shutdown(fd, SHUT_RDWR);
}

// Connects to the listener from the loopback address `source`; invalid when that fails.
MacSocket DialFrom(const char* source, std::uint16_t port) {
    MacSocket socket(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    const sockaddr_in remote = test::LoopbackAddress(port);
    if (!socket.Valid() || ::inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
        ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) != 0 ||
        !test::SetSocketTimeouts(socket.Get(), test::kSocketTimeoutSeconds)) {
        socket.Close();
    }
    return socket;
}

// True when the host closes the connection within `wait` without having sent anything.
bool ClosedByHost(int fd, std::chrono::milliseconds wait) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(wait.count())) != 1) return false;
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Viewers that connect from several loopback addresses to a listener whose connections run up to
// the verdict.
class HostListenerBounds : public test::PasswordHomeSuite {
protected:
    void SetUp() override {
        g_appRunning = true;
        auth::PasswordAttemptLimiter::Instance().ResetForTests();
        macpermissions::SetScreenCaptureAvailableForTesting(true);
        const int fd = OpenHostStreamingSocket({.bindAddress = kLoopback, .port = 0});
        ASSERT_GE(fd, 0);
        port_ = PortOf(fd);
        listener_ = std::thread(ServeHostStreamingConnections, fd, HostConnectionRunner(AuthoriseOnly));
        if (!Dial("127.0.0.2").Valid()) GTEST_SKIP() << "127.0.0.2 is not usable as a source address here";
        // The probe above was itself a connection.
        EXPECT_EQ(activity_.WaitFor(kEndedLine, 1), 1u);
    }

    void TearDown() override {
        clients_.clear();
        g_appRunning = false;
        if (listener_.joinable()) listener_.join();
        g_appRunning = true;
        // Every connection the listener handed to a thread of its own has ended.
        const std::size_t handed = activity_.CountStartingWith("[+] Inbound connection request from ");
        EXPECT_EQ(activity_.WaitFor(kEndedLine, handed), handed);
        const std::int64_t giveUp = NowMs() + 5000;
        while (HostConnectionSlot::InUse() > 0 && NowMs() < giveUp) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(HostConnectionSlot::InUse(), 0u) << "every connection gives its slot back";
        macpermissions::SetScreenCaptureAvailableForTesting(std::nullopt);
    }

    MacSocket Dial(const char* source) { return DialFrom(source, port_); }

    // A connection that stays open, silent, until the test ends.
    int Hold(const char* source) {
        clients_.push_back(Dial(source));
        EXPECT_TRUE(clients_.back().Valid());
        return clients_.back().Get();
    }

    // Runs a viewer with the unattended password; its connection when it is admitted, else an
    // invalid one. The host keeps an admitted connection until the viewer closes it.
    MacSocket Admit(const char* source) {
        MacSocket socket = Dial(source);
        // The password check is slow on a loaded machine.
        if (socket.Valid()) test::SetSocketTimeouts(socket.Get(), 3 * test::kSocketTimeoutSeconds);
        SecureChannel channel;
        AuthHello::Bytes hello{};
        AuthVerdict::Bytes verdict{};
        const std::vector<std::uint8_t> password = EncodePasswordRecord(test::kSuitePassword);
        if (!socket.Valid() || !channel.Handshake(socket.Get(), true, "TEST-VIEWER") ||
            !channel.RecvAll(hello.data(), hello.size()) || !channel.SendAll(password.data(), password.size()) ||
            !channel.RecvAll(verdict.data(), verdict.size())) {
            return MacSocket();
        }
        const std::optional<AuthVerdict> decoded = AuthVerdict::Decode(verdict);
        if (!decoded || decoded->accepted != 1) return MacSocket();
        return socket;
    }

    bool AdmittedWithPassword(const char* source) { return Admit(source).Valid(); }

    ActivityLines activity_;
    std::uint16_t port_ = 0;
    std::thread listener_;
    std::vector<MacSocket> clients_;
};

TEST_F(HostListenerBounds, FloodFromOneAddressLeavesRoomForAnother) {
    const test::ScopedInboundLimits limits({.connectionThreads = 6, .connectionsPerAddress = 3});
    test::LogCapture log;
    std::vector<int> flood;
    for (int i = 0; i < 10; ++i) flood.push_back(Hold("127.0.0.1"));
    // Accepted in order: the first three hold their threads, the rest are closed at once.
    for (std::size_t i = 3; i < flood.size(); ++i) EXPECT_TRUE(ClosedByHost(flood[i], 5000ms)) << i;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(ClosedByHost(flood[i], 0ms)) << i;

    EXPECT_TRUE(AdmittedWithPassword("127.0.0.2"));
    const std::string text = log.Text();
    const std::string refusal = "[HOST] Refusing the connection from 127.0.0.1: it already has 3 connections open.";
    std::size_t refusals = 0;
    for (auto at = text.find(refusal); at != std::string::npos; at = text.find(refusal, at + 1)) ++refusals;
    EXPECT_EQ(refusals, 7u);
}

// Connections that are not authorised yet cannot keep a viewer out: the oldest makes room.
TEST_F(HostListenerBounds, UnauthorisedConnectionsMakeRoomForANewOne) {
    const test::ScopedInboundLimits limits({.connectionThreads = 4, .connectionsPerAddress = 8});
    test::LogCapture log;
    const int first = Hold("127.0.0.1");
    EXPECT_EQ(activity_.WaitFor("[+] Inbound connection request from 127.0.0.1", 1), 1u);
    const int second = Hold("127.0.0.3");
    EXPECT_EQ(activity_.WaitFor("[+] Inbound connection request from 127.0.0.3", 1), 1u);

    // Two of four slots are the half that unauthorised connections may hold.
    EXPECT_TRUE(AdmittedWithPassword("127.0.0.2"));
    EXPECT_TRUE(ClosedByHost(first, 5000ms));
    EXPECT_FALSE(ClosedByHost(second, 0ms));
    EXPECT_TRUE(log.Contains(
        "[HOST] The connection from 127.0.0.1 was not authorised yet; shut down to make room for 127.0.0.2."));
}

// Authorised sessions never make room: when they hold every slot, a new connection is refused, and
// a session that ends gives its slot back.
TEST_F(HostListenerBounds, AuthorisedSessionsKeepTheirSlots) {
    const test::ScopedInboundLimits limits({.connectionThreads = 2, .connectionsPerAddress = 8});
    test::LogCapture log;
    clients_.push_back(Admit("127.0.0.1"));
    clients_.push_back(Admit("127.0.0.3"));
    ASSERT_TRUE(clients_[0].Valid());
    ASSERT_TRUE(clients_[1].Valid());
    EXPECT_TRUE(ClosedByHost(Hold("127.0.0.2"), 5000ms));
    EXPECT_TRUE(log.Contains(
        "[HOST] Refusing the connection from 127.0.0.2: 2 authorised sessions hold every host connection slot."));
    EXPECT_FALSE(ClosedByHost(clients_[0].Get(), 0ms));

    clients_[0].Close();
    EXPECT_EQ(activity_.WaitFor(kEndedLine, 2), 2u);
    const std::int64_t giveUp = NowMs() + 5000;
    while (HostConnectionSlot::InUse() > 1 && NowMs() < giveUp) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(AdmittedWithPassword("127.0.0.2"));
}

// Hostile viewers: from each of several addresses, connections that complete the secure handshake,
// send the first 3 bytes of a record and stall; each reconnects as soon as the host cuts it.
class StallingViewers {
public:
    StallingViewers(std::uint16_t port, const std::vector<const char*>& sources, int perSource) {
        for (const char* source : sources) {
            for (int i = 0; i < perSource; ++i) threads_.emplace_back([this, port, source] { Run(port, source); });
        }
    }
    ~StallingViewers() {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
    }
    StallingViewers(const StallingViewers&) = delete;
    StallingViewers& operator=(const StallingViewers&) = delete;

    std::size_t Stalled() const { return stalled_.load(); }

private:
    void Run(std::uint16_t port, const char* source) {
        for (bool first = true; !stop_; first = false) {
            // A short pause between calls, only to spare the machine's processors.
            if (!first) std::this_thread::sleep_for(50ms);
            MacSocket socket = DialFrom(source, port);
            SecureChannel channel;
            const std::uint8_t start[3] = {0x28, 0x00, 0x00};
            if (!socket.Valid() || !channel.Handshake(socket.Get(), true, "HOSTILE") ||
                !PlainSendAll(socket.Get(), start, sizeof(start))) {
                continue;
            }
            stalled_.fetch_add(1);
            WaitUntilCut(socket.Get());
        }
    }

    // Drops whatever the host sends until it ends the connection.
    void WaitUntilCut(int fd) const {
        while (!stop_) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 50) != 1) continue;
            char buffer[256];
            if (::recv(fd, buffer, sizeof(buffer), 0) <= 0) return;
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> stalled_{0};
    std::vector<std::thread> threads_;
};

// Stalled connections from two addresses fill every slot, and those the host cuts come back at
// once; a viewer with the password is still admitted every time it calls.
TEST_F(HostListenerBounds, StallingViewersCannotKeepAViewerOut) {
    const test::ScopedInboundLimits limits(
        {.authorisationRecords = 2000ms, .connectionThreads = 8, .connectionsPerAddress = 4});
    std::size_t admitted = 0;
    {
        StallingViewers hostile(port_, {"127.0.0.3", "127.0.0.4"}, 4);
        const std::int64_t giveUp = NowMs() + 10000;
        while (hostile.Stalled() < 8 && NowMs() < giveUp) std::this_thread::sleep_for(10ms);
        ASSERT_GE(hostile.Stalled(), 8u);
        for (int call = 0; call < 3; ++call) admitted += AdmittedWithPassword("127.0.0.2") ? 1 : 0;
    }
    EXPECT_EQ(admitted, 3u);
}

}  // namespace
}  // namespace vorlyn
