// Two processes on 127.0.0.1: this test is the host (responder); the peer program dials in as the
// viewer (initiator), either honestly or breaking the handshake.

#include "net/secure_channel.h"

#include "tests/net/loopback_stream.h"
#include "tests/net/quiet_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

// A listening TCP socket on 127.0.0.1 with a free port; accept gives up after the socket timeout.
class LoopbackListener {
public:
    LoopbackListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || !test::SetSocketTimeouts(fd_, test::kSocketTimeoutSeconds) ||
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }
    int Accept() const { return ::accept(fd_, nullptr, nullptr); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Closes the accepted connection on every way out of a test.
class OwnedSocket {
public:
    explicit OwnedSocket(int fd) : fd_(fd) {}
    ~OwnedSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The peer program as a child process. It is always reaped; one that has not ended by the time
// the test is done (a failure) is killed first.
class PeerProcess {
public:
    PeerProcess(int port, const char* mode, const std::filesystem::path& log_dir) {
        const std::string port_text = std::to_string(port), dir = log_dir.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(VORLYN_CHANNEL_PEER, VORLYN_CHANNEL_PEER, port_text.c_str(), mode, dir.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~PeerProcess() {
        if (pid_ <= 0 || status_) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // The exit status, or -1 if the peer did not exit normally within `limit`.
    int Wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!status_ && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::int64_t ReceiveTimeoutMicros(int fd) {
    timeval timeout{};
    socklen_t size = sizeof timeout;
    EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, &size), 0);
    return std::int64_t{timeout.tv_sec} * 1'000'000 + timeout.tv_usec;
}

class SecureChannelLoopback : public testing::Test {
protected:
    test::LogCapture log_;
    test::TempDir peer_logs_;
    LoopbackListener listener_;
};

TEST_F(SecureChannelLoopback, HundredMegabytesCrossEachWayAtOnce) {
    ASSERT_NE(listener_.port(), 0);
    PeerProcess peer(listener_.port(), test::kModeStream, peer_logs_.path());
    ASSERT_TRUE(peer.started());
    const OwnedSocket connection(listener_.Accept());
    ASSERT_GE(connection.get(), 0);
    const int fd = connection.get();
    ASSERT_TRUE(test::SetSocketTimeouts(fd, test::kSocketTimeoutSeconds));

    SecureChannel channel;
    ASSERT_TRUE(channel.Handshake(fd, false, "LOOPBACK-HOST"));
    RegisterSecureChannel(fd, &channel);

    platform::Sha256Digest sent{}, received{};
    std::array<std::uint8_t, 2 * platform::kSha256Size> report{};
    bool sent_ok = false;
    std::thread sender(
        [&] { sent_ok = test::SendStream(fd, test::kHostStreamSeed, test::kLoopbackStreamBytes, sent); });
    const bool received_ok = test::ReceiveStream(fd, test::kLoopbackStreamBytes, received) &&
                             ChannelRecvAll(fd, report.data(), report.size());
    sender.join();
    UnregisterSecureChannel(fd);
    ::shutdown(fd, SHUT_RDWR);

    EXPECT_TRUE(sent_ok);
    ASSERT_TRUE(received_ok);
    // The peer reports what it received from us, then what it sent us.
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), report.begin()));
    EXPECT_TRUE(std::equal(received.begin(), received.end(), report.begin() + platform::kSha256Size));
    EXPECT_EQ(peer.Wait(30s), 0);
}

struct BrokenPeerCase {
    const char* mode;
    const char* log_line;  // besides the final "did not establish" line; null: no message was taken in
};
void PrintTo(const BrokenPeerCase& c, std::ostream* os) { *os << c.mode; }

class BrokenPeer : public SecureChannelLoopback, public testing::WithParamInterface<BrokenPeerCase> {};

TEST_P(BrokenPeer, EndsTheHandshakeAndRestoresTheReceiveTimeout) {
    ASSERT_NE(listener_.port(), 0);
    PeerProcess peer(listener_.port(), GetParam().mode, peer_logs_.path());
    ASSERT_TRUE(peer.started());
    const OwnedSocket connection(listener_.Accept());
    ASSERT_GE(connection.get(), 0);
    const int fd = connection.get();
    ASSERT_TRUE(test::SetSocketTimeouts(fd, 7));

    SecureChannel channel;
    EXPECT_FALSE(channel.Handshake(fd, false, "LOOPBACK-HOST"));
    EXPECT_FALSE(channel.IsEstablished());
    EXPECT_EQ(channel.PeerFingerprint(), "");
    EXPECT_EQ(ReceiveTimeoutMicros(fd), 7'000'000);
    ::shutdown(fd, SHUT_RDWR);
    EXPECT_EQ(peer.Wait(20s), 0);

    const std::string text = log_.Text();
    if (GetParam().log_line == nullptr) {
        EXPECT_EQ(text.find("handshake message in"), std::string::npos) << text;
    } else {
        EXPECT_NE(text.find(GetParam().log_line), std::string::npos) << text;
    }
    EXPECT_NE(text.find("[SECURE] LOOPBACK-HOST: handshake did not establish - dropping connection."),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, BrokenPeer,
    testing::Values(BrokenPeerCase{test::kModeCloseMidHandshake, nullptr},
                    BrokenPeerCase{test::kModeOversizedFrame, nullptr},
                    BrokenPeerCase{test::kModeInvalidKeys,
                                   "[SECURE] LOOPBACK-HOST: handshake read failed: [Error code: 600] ECDH/HKDF "
                                   "derivation failed"}),
    [](const testing::TestParamInfo<BrokenPeerCase>& info) {
        std::string name = info.param.mode;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

}  // namespace
}  // namespace vorlyn
