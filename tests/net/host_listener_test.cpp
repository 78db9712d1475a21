#include "net/host_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/activity_log.h"
#include "foundation/process/app_running.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "tests/net/loopback_sockets.h"
#include "tests/net/quiet_log.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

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
    EXPECT_NE(calls[0].fd, calls[1].fd);
    // The runner wrote to each connection, and the listener closed it once the runner returned.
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

}  // namespace
}  // namespace vorlyn
