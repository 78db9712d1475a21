#include "host/session/host_connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/prompt/screen_permission.h"
#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "host/session/registry/host_connections.h"
#include "host/session/stream/notice_record.h"
#include "host/session/registry/host_wide_commands.h"
#include "host/session/registry/notice_channels.h"
#include "managed/managed_access.h"
#include "net/auth/password_attempt_limiter.h"
#include "net/opening_records.h"
#include "net/secure_channel.h"
#include "net/unattended_password_store.h"
#include "tests/net/password_home_suite.h"
#include "tests/net/loopback_stream.h"
#include "tests/net/quiet_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kBound = 15s;

// One host connection on a socket pair, run on its own thread as the listener or the relay would;
// this thread plays the viewer on the other end.
class HostConnectionRun {
public:
    HostConnectionRun(const char* route, bool viaRelay) {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_.data()), 0);
        for (const int fd : fds_) test::SetSocketTimeouts(fd, test::kSocketTimeoutSeconds);
        thread_ = std::thread([this, route, viaRelay, done = std::move(donePromise_)]() mutable {
            RunHostViewerConnection(hostFd(), route, viaRelay, "");
            leftOpen_ = ::fcntl(hostFd(), F_GETFD) != -1;
            leftShutDown_ = ::send(hostFd(), "x", 1, MSG_NOSIGNAL) == -1 && errno == EPIPE;
            done.set_value();
        });
    }
    ~HostConnectionRun() {
        Join();
        UnregisterSecureChannel(viewerFd());
        for (const int fd : fds_) ::close(fd);
    }

    int hostFd() const { return fds_[0]; }
    int viewerFd() const { return fds_[1]; }

    bool Returned(std::chrono::milliseconds within) { return done_.wait_for(within) == std::future_status::ready; }
    void Join() {
        if (!thread_.joinable()) return;
        if (!Returned(kBound)) {
            ADD_FAILURE() << "the host connection did not return in time";
            ::shutdown(hostFd(), SHUT_RDWR);
        }
        thread_.join();
    }
    bool LeftSocketShutDown() const { return leftShutDown_; }
    bool LeftSocketOpen() const { return leftOpen_; }

    // The viewer's side of the opening, through its own channel registered for its socket.
    bool ViewerHandshake() {
        if (!viewer_.Handshake(viewerFd(), true, "TEST-VIEWER")) return false;
        RegisterSecureChannel(viewerFd(), &viewer_);
        return true;
    }
    bool Send(const Bytes& bytes) { return ChannelSendAll(viewerFd(), bytes.data(), bytes.size()); }
    Bytes Receive(std::size_t size) {
        Bytes bytes(size);
        if (!ChannelRecvAll(viewerFd(), bytes.data(), bytes.size())) bytes.clear();
        return bytes;
    }

private:
    std::array<int, 2> fds_{-1, -1};
    SecureChannel viewer_;
    bool leftOpen_ = false;
    bool leftShutDown_ = false;
    std::promise<void> donePromise_;
    std::future<void> done_ = donePromise_.get_future();
    std::thread thread_;
};

template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& bytes) {
    return {bytes.begin(), bytes.end()};
}

class HostConnectionTest : public test::PasswordHomeSuite {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        auth::PasswordAttemptLimiter::Instance().ResetForTests();
        managedaccess::SetRuntimeBlocked(false);
        macpermissions::SetScreenCaptureAvailableForTesting(true);
    }

};

TEST_F(HostConnectionTest, FailedHandshakeLeavesTheSocketShutDownButOpen) {
    test::LogCapture log;
    HostConnectionRun run("DirectLanHost", false);
    const std::array<std::uint8_t, 4> oversized{0xFF, 0xFF, 0xFF, 0xFF};  // a handshake frame far beyond its cap
    ASSERT_EQ(::send(run.viewerFd(), oversized.data(), oversized.size(), MSG_NOSIGNAL), 4);
    run.Join();
    EXPECT_TRUE(run.LeftSocketShutDown());
    EXPECT_TRUE(run.LeftSocketOpen());
    EXPECT_TRUE(log.Contains("DirectLanHost: refused - encrypted handshake failed."));
}

TEST_F(HostConnectionTest, BlockedAccessReadsNothing) {
    managedaccess::SetRuntimeBlocked(true);
    HostConnectionRun run("DirectLanHost", false);
    run.Join();
    std::uint8_t byte = 0;
    EXPECT_EQ(::recv(run.viewerFd(), &byte, 1, 0), 0) << "no handshake message was sent";
    EXPECT_TRUE(run.LeftSocketShutDown());
}

TEST_F(HostConnectionTest, RefusedRelayedViewerGetsTheVerdictAndTheConnectionEnds) {
    test::LogCapture log;
    HostConnectionRun run("VpsRelayHost", true);
    ASSERT_TRUE(run.ViewerHandshake());
    ASSERT_EQ(run.Receive(AuthHello::kSize).size(), AuthHello::kSize);
    ASSERT_TRUE(run.Send(EncodePasswordRecord("wrong horse")));
    EXPECT_EQ(run.Receive(AuthVerdict::kSize), ToBytes(AuthVerdict{0, kReasonWrongPassword, 0, 0}.Encode()));
    run.Join();
    EXPECT_TRUE(run.LeftSocketShutDown());
    EXPECT_TRUE(log.Contains("[HOST] VpsRelayHost: unknown (via relay) was not admitted (reason 2)."));
    EXPECT_TRUE(log.Contains("[APP-LOG] [!] A connection request was refused."));
}

TEST_F(HostConnectionTest, AdmittedViewerHearsKeepAlivesUntilItEndsTheSession) {
    test::LogCapture log;
    HostConnectionRun run("DirectLanHost", false);
    ASSERT_TRUE(run.ViewerHandshake());
    ASSERT_EQ(run.Receive(AuthHello::kSize).size(), AuthHello::kSize);
    ASSERT_TRUE(run.Send(EncodeIdentityRecord("Ann", "Acme", 0)));
    ASSERT_TRUE(run.Send(EncodePasswordRecord(test::kSuitePassword)));
    ASSERT_EQ(run.Receive(AuthVerdict::kSize), ToBytes(AuthVerdict{1, 0, 0, 0}.Encode()));

    const auto supportChat = stream::EncodeNoticeRecord({.code = stream::kNoticeSupportChat, .value = 1});
    EXPECT_EQ(run.Receive(12), Bytes(supportChat.begin(), supportChat.end())) << "the receiver offers support chat";
    EXPECT_EQ(run.Receive(4), (Bytes{'K', 'E', 'E', 'P'})) << "an idle session is kept alive";
    EXPECT_FALSE(run.Returned(0ms));

    Bytes end(36, 0);
    SpanWriter(end).U32(0x494E5054).U32(1244).U64(1);
    ASSERT_TRUE(run.Send(end));
    run.Join();
    EXPECT_TRUE(run.LeftSocketShutDown());
    EXPECT_TRUE(run.LeftSocketOpen());
    const std::string text = log.Text();
    EXPECT_NE(text.find("[HOST] DirectLanHost: unknown admitted as \"Ann - Acme\" (full control)."), std::string::npos);
    EXPECT_NE(text.find("[APP-LOG] [+] Connection allowed - remote session starting."), std::string::npos);
    EXPECT_NE(text.find("[APP-LOG] [-] Ann - Acme closed the session."), std::string::npos);
    EXPECT_NE(text.find("DirectLanHost: session teardown complete - host still listening."), std::string::npos);
}

// The host-wide lists hold an admitted connection from its handshake to its end, and a session-end
// announcement reaches its viewer through the connection's own send path.
TEST_F(HostConnectionTest, AdmittedViewerIsListedAndHearsTheSessionEnd) {
    HostConnectionRun run("DirectLanHost", false);
    ASSERT_TRUE(run.ViewerHandshake());
    ASSERT_EQ(run.Receive(AuthHello::kSize).size(), AuthHello::kSize);
    EXPECT_EQ(ActiveHostConnectionCount(), 1u) << "counted while it authorises";
    ASSERT_TRUE(run.Send(EncodeIdentityRecord("Ann", "Acme", 0)));
    ASSERT_TRUE(run.Send(EncodePasswordRecord(test::kSuitePassword)));
    ASSERT_EQ(run.Receive(AuthVerdict::kSize), ToBytes(AuthVerdict{1, 0, 0, 0}.Encode()));

    // The session registers its notice channel once it is held.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (NoticeChannels().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    AnnounceSessionEnding(kSessionEndHostQuitting, false);
    // Keep-alives and the receiver's support-chat offer may come first.
    std::optional<stream::NoticeRecord> notice;
    while (!notice || notice->code == stream::kNoticeSupportChat) {
        Bytes tag = run.Receive(4);
        while (tag == Bytes{'K', 'E', 'E', 'P'}) tag = run.Receive(4);
        ASSERT_EQ(tag, (Bytes{'N', 'O', 'T', 'C'}));
        Bytes record = tag;
        const Bytes fields = run.Receive(8);
        record.insert(record.end(), fields.begin(), fields.end());
        notice = stream::ParseNoticeRecord(record);
        ASSERT_TRUE(notice.has_value());
    }
    EXPECT_EQ(notice->code, stream::kNoticeSessionEnds);
    EXPECT_EQ(notice->value, kSessionEndHostQuitting);

    Bytes end(36, 0);
    SpanWriter(end).U32(0x494E5054).U32(1244).U64(1);
    ASSERT_TRUE(run.Send(end));
    run.Join();
    EXPECT_EQ(ActiveHostConnectionCount(), 0u);
    EXPECT_TRUE(NoticeChannels().empty());
}

TEST_F(HostConnectionTest, RefusedViewerIsUnlistedWhenItsConnectionEnds) {
    HostConnectionRun run("DirectLanHost", false);
    ASSERT_TRUE(run.ViewerHandshake());
    ASSERT_EQ(run.Receive(AuthHello::kSize).size(), AuthHello::kSize);
    EXPECT_EQ(ActiveHostConnectionCount(), 1u);
    ASSERT_TRUE(run.Send(EncodePasswordRecord("wrong horse")));
    ASSERT_EQ(run.Receive(AuthVerdict::kSize).size(), AuthVerdict::kSize);
    run.Join();
    EXPECT_EQ(ActiveHostConnectionCount(), 0u);
}

}  // namespace
}  // namespace vorlyn
