#include "host/session/host_connection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/prompt/screen_permission.h"
#include "directory/connection_history.h"
#include "host/capture/video/testing/video_backend_script.h"
#include "host/overlays/session_banner.h"
#include "host/session/broadcast/host_broadcast_engine.h"
#include "host/session/interaction/host_loopback.h"
#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "host/session/registry/host_connections.h"
#include "host/session/stream/notice_record.h"
#include "host/session/stream/record_reader.h"
#include "host/session/stream/stream_tags.h"
#include "host/session/registry/host_wide_commands.h"
#include "host/session/registry/notice_channels.h"
#include "managed/managed_access.h"
#include "net/auth/password_attempt_limiter.h"
#include "net/opening_records.h"
#include "net/secure_channel.h"
#include "net/unattended_password_store.h"
#include "platform/testing/scripted_screen_capture.h"
#include "tests/net/password_home_suite.h"
#include "tests/net/loopback_stream.h"
#include "tests/net/quiet_log.h"
#include "tests/support/home_environment.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::test {

// The host's calls of the allocator's trim in this test program, and those made while a host connection was still
// listed.
std::atomic<int> g_trims{0};
std::atomic<int> g_trimsWithConnectionListed{0};

}  // namespace vorlyn::test

// Takes the place of the C library's trim for the whole test program: it only counts.
extern "C" int malloc_trim(std::size_t) {
    ++vorlyn::test::g_trims;
    if (vorlyn::ActiveHostConnectionCount() != 0 || !vorlyn::NoticeChannels().empty()) {
        ++vorlyn::test::g_trimsWithConnectionListed;
    }
    return 0;
}

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kBound = 15s;

// A broadcast engine of the test's own: the real capture session over a scripted display, no video encoder.
struct ScriptedEngine {
    ScriptedEngine() {
        backend->SetMonitors({platform::X11Monitor{.id = 3, .width = 96, .height = 64, .primary = true}});
        script->SetOpenResult(false);
    }

    test::ScopedEnv noWidth{"VORLYN_CAPTURE_WIDTH", std::nullopt};
    std::shared_ptr<platform::ScriptedScreenCaptureBackend> backend =
        std::make_shared<platform::ScriptedScreenCaptureBackend>();
    std::shared_ptr<VideoBackendScript> script = VideoBackendScript::Make();
    ScopedVideoBackendOverride noVideo{script->Factory()};
    hostbroadcast::HostBroadcastEngine engine{backend};
};

// A connected pair of stream sockets: a Unix socket pair, whose peer has no IPv4 address, or TCP over
// 127.0.0.1.
enum class Link { kSocketPair, kTcpLoopback };

std::array<int, 2> ConnectedPair(Link link) {
    std::array<int, 2> fds{-1, -1};
    if (link == Link::kSocketPair) {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds.data()), 0);
        return fds;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    fds[1] = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(fds[1], reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    fds[0] = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    return fds;
}

struct RunOptions {
    const char* route = "DirectLanHost";
    bool viaRelay = false;
    std::string peerId = {};
    Link link = Link::kSocketPair;
    ConnectionThreadLauncher launch = {};
};

// One host connection run on its own thread as the listener or the relay would; this thread plays the viewer on
// the other end.
class HostConnectionRun {
public:
    HostConnectionRun(hostbroadcast::HostBroadcastEngine& engine, RunOptions options) : fds_(ConnectedPair(options.link)) {
        for (const int fd : fds_) test::SetSocketTimeouts(fd, test::kSocketTimeoutSeconds);
        thread_ = std::thread([this, &engine, options = std::move(options), done = std::move(donePromise_)]() mutable {
            ServeHostViewerConnection(hostFd(), options.route, options.viaRelay, options.peerId, engine, options.launch);
            leftOpen_ = ::fcntl(hostFd(), F_GETFD) != -1;
            leftShutDown_ = ::send(hostFd(), "x", 1, MSG_NOSIGNAL) == -1 && errno == EPIPE;
            channelLeftRegistered_ = SecureChannelFor(hostFd()) != nullptr;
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
    bool LeftChannelRegistered() const { return channelLeftRegistered_; }

    // The viewer's side of the opening, through its own channel registered for its socket.
    bool ViewerHandshake() {
        if (!viewer_.Handshake(viewerFd(), true, "TEST-VIEWER")) return false;
        RegisterSecureChannel(viewerFd(), &viewer_);
        return true;
    }
    // Handshake, the host's request, the identity (when a name is given) and the password; the verdict's bytes.
    Bytes Authorise(const std::string& password, const std::optional<std::string>& name = std::nullopt) {
        if (!ViewerHandshake() || Receive(AuthHello::kSize).size() != AuthHello::kSize) return {};
        if (name && !Send(EncodeIdentityRecord(*name, "Acme", 0))) return {};
        if (!Send(EncodePasswordRecord(password))) return {};
        return Receive(AuthVerdict::kSize);
    }
    bool Send(const Bytes& bytes) { return ChannelSendAll(viewerFd(), bytes.data(), bytes.size()); }
    Bytes Receive(std::size_t size) {
        Bytes bytes(size);
        if (!ChannelRecvAll(viewerFd(), bytes.data(), bytes.size())) bytes.clear();
        return bytes;
    }
    // Reads whole records, passing over the others, until one with `tag` arrives; false when the stream ended first.
    bool ReceiveRecord(std::uint32_t tag) {
        stream::SocketRecordSource source(viewerFd(), ChannelRecvAll, ChannelDiscard);
        while (const auto next = stream::ReadTag(source)) {
            if (*next == tag) return stream::SkipRecord(stream::HostToViewerKinds(), *next, source).has_value();
            if (!stream::SkipRecord(stream::HostToViewerKinds(), *next, source)) return false;
        }
        return false;
    }
    // Reads whole records, passing over the others, until a notice arrives; nothing when the stream ended first.
    std::optional<stream::NoticeRecord> ReceiveNotice() {
        stream::SocketRecordSource source(viewerFd(), ChannelRecvAll, ChannelDiscard);
        while (const auto next = stream::ReadTag(source)) {
            if (*next != stream::kTagNotice) {
                if (!stream::SkipRecord(stream::HostToViewerKinds(), *next, source)) return std::nullopt;
                continue;
            }
            Bytes record{'N', 'O', 'T', 'C', 0, 0, 0, 0, 0, 0, 0, 0};
            if (!ChannelRecvAll(viewerFd(), record.data() + 4, 8)) return std::nullopt;
            return stream::ParseNoticeRecord(record);
        }
        return std::nullopt;
    }
    // The viewer announces the end of its session.
    bool End() {
        Bytes end(36, 0);
        SpanWriter(end).U32(0x494E5054).U32(1244).U64(1);
        return Send(end);
    }

private:
    std::array<int, 2> fds_;
    SecureChannel viewer_;
    bool leftOpen_ = false;
    bool leftShutDown_ = false;
    bool channelLeftRegistered_ = false;
    std::promise<void> donePromise_;
    std::future<void> done_ = donePromise_.get_future();
    std::thread thread_;
};

bool WaitBounded(const std::function<bool()>& condition, std::chrono::milliseconds limit = kBound) {
    for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(5ms)) {
        if (condition()) return true;
    }
    return condition();
}

std::optional<ConnectionHistory::Entry> NewestHistoryRow() {
    const auto rows = ConnectionHistory::Instance().Snapshot();
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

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

    // After a connection returned: nothing of it is left in the host-wide lists or the engine.
    void ExpectNothingLeft(const HostConnectionRun& run) {
        EXPECT_EQ(ActiveHostConnectionCount(), 0u);
        EXPECT_TRUE(NoticeChannels().empty());
        EXPECT_FALSE(run.LeftChannelRegistered());
        EXPECT_TRUE(run.LeftSocketShutDown());
        EXPECT_TRUE(run.LeftSocketOpen()) << "the caller closes the socket";
        EXPECT_EQ(scripted.engine.ViewerCount(), 0);
        EXPECT_FALSE(scripted.engine.Running());
        EXPECT_EQ(g_lanViewerCount.load(), 0);
        EXPECT_EQ(g_wanViewerCount.load(), 0);
        EXPECT_TRUE(sessionbanner::ConnectedViewers().empty());
        EXPECT_FALSE(HostLoopbackSessionActive());
    }

    ScriptedEngine scripted;
};

const Bytes kAccepted = ToBytes(AuthVerdict{1, 0, 0, 0}.Encode());

TEST_F(HostConnectionTest, FailedHandshakeLeavesTheSocketShutDownButOpen) {
    test::LogCapture log;
    HostConnectionRun run(scripted.engine, {});
    const std::array<std::uint8_t, 4> oversized{0xFF, 0xFF, 0xFF, 0xFF};  // a handshake frame far beyond its cap
    ASSERT_EQ(::send(run.viewerFd(), oversized.data(), oversized.size(), MSG_NOSIGNAL), 4);
    run.Join();
    ExpectNothingLeft(run);
    EXPECT_TRUE(log.Contains("DirectLanHost: refused - encrypted handshake failed."));
}

TEST_F(HostConnectionTest, BlockedAccessReadsNothing) {
    managedaccess::SetRuntimeBlocked(true);
    HostConnectionRun run(scripted.engine, {});
    run.Join();
    std::uint8_t byte = 0;
    EXPECT_EQ(::recv(run.viewerFd(), &byte, 1, 0), 0) << "no handshake message was sent";
    ExpectNothingLeft(run);
}

TEST_F(HostConnectionTest, RefusedKnownViewerIsRecordedAsFailed) {
    test::LogCapture log;
    HostConnectionRun run(scripted.engine, {.route = "VpsRelayHost", .viaRelay = true, .peerId = "987654321"});
    ASSERT_EQ(run.Authorise("wrong horse"), ToBytes(AuthVerdict{0, kReasonWrongPassword, 0, 0}.Encode()));
    run.Join();
    ExpectNothingLeft(run);
    EXPECT_TRUE(log.Contains("[APP-LOG] [!] A connection request was refused."));
    EXPECT_FALSE(log.Contains("peer path classified")) << "a refused viewer is never set up";
    const auto row = NewestHistoryRow();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->target, L"987654321");
    EXPECT_EQ(row->outcome, ConnectionHistory::kFailed);
}

TEST_F(HostConnectionTest, RefusedViewerIsUnlistedWhenItsConnectionEnds) {
    HostConnectionRun run(scripted.engine, {});
    ASSERT_TRUE(run.ViewerHandshake());
    ASSERT_EQ(run.Receive(AuthHello::kSize).size(), AuthHello::kSize);
    EXPECT_EQ(ActiveHostConnectionCount(), 1u) << "counted while it authorises";
    ASSERT_TRUE(run.Send(EncodePasswordRecord("wrong horse")));
    ASSERT_EQ(run.Receive(AuthVerdict::kSize).size(), AuthVerdict::kSize);
    run.Join();
    ExpectNothingLeft(run);
}

// A direct viewer without a device ID and without a log pairing is recorded under its peer text at the end, with
// the session's length; its path is WAN when its address cannot be read.
TEST_F(HostConnectionTest, AdmittedViewerHearsKeepAlivesUntilItEndsTheSession) {
    test::LogCapture log;
    HostConnectionRun run(scripted.engine, {});
    ASSERT_EQ(run.Authorise(test::kSuitePassword, "Ann"), kAccepted);

    EXPECT_TRUE(run.ReceiveRecord(stream::kTagNotice)) << "the receiver offers support chat";
    EXPECT_TRUE(run.ReceiveRecord(stream::kTagKeepAlive)) << "an idle session is kept alive";
    EXPECT_FALSE(run.Returned(0ms));
    EXPECT_EQ(g_wanViewerCount.load(), 1);
    EXPECT_EQ(scripted.engine.ViewerCount(), 1);
    const auto banner = sessionbanner::ConnectedViewers();
    ASSERT_EQ(banner.size(), 1u);
    EXPECT_EQ(banner.front().name, "Ann - Acme");
    EXPECT_FALSE(banner.front().viewOnly);

    ASSERT_TRUE(run.End());
    run.Join();
    ExpectNothingLeft(run);
    const std::string text = log.Text();
    for (const char* line : {
             "[APP-LOG] [+] Connection allowed - remote session starting.",
             "DirectLanHost: peer path classified as WAN (peer ?).",
             "[APP-LOG] [-] Ann - Acme closed the session.",
             "DirectLanHost: session teardown - joining helper threads.",
             "DirectLanHost: session teardown complete - host still listening.",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_LT(text.find("peer path classified"), text.find("session teardown - joining helper threads."));
    const auto row = NewestHistoryRow();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->target, L"unknown");
    EXPECT_EQ(row->outcome, ConnectionHistory::kIncomingDirect);
}

// The host-wide lists hold an admitted connection from its handshake to its end, and a session-end
// announcement reaches its viewer through the connection's own send path.
TEST_F(HostConnectionTest, AdmittedViewerIsListedAndHearsTheSessionEnd) {
    HostConnectionRun run(scripted.engine, {});
    ASSERT_EQ(run.Authorise(test::kSuitePassword, "Ann"), kAccepted);

    ASSERT_TRUE(WaitBounded([] { return !NoticeChannels().empty(); }));
    EXPECT_EQ(ActiveHostConnectionCount(), 1u);
    AnnounceSessionEnding(kSessionEndHostQuitting, false);
    // Keep-alives, the identity answer and the receiver's support-chat and camera-call offers may come first.
    std::optional<stream::NoticeRecord> notice;
    do {
        notice = run.ReceiveNotice();
        ASSERT_TRUE(notice.has_value());
    } while (notice->code == stream::kNoticeSupportChat || notice->code == stream::kNoticeDisplayStatus);
    EXPECT_EQ(notice->code, stream::kNoticeSessionEnds);
    EXPECT_EQ(notice->value, kSessionEndHostQuitting);

    ASSERT_TRUE(run.End());
    run.Join();
    ExpectNothingLeft(run);
}

// The memory an admitted viewer's session freed goes back to the system once, after its connection is gone; a refused
// connection never makes the host trim its heap.
TEST_F(HostConnectionTest, FreedMemoryIsGivenBackOnlyAfterAnAdmittedSession) {
    const int before = test::g_trims.load();
    {
        HostConnectionRun refused(scripted.engine, {});
        ASSERT_EQ(refused.Authorise("wrong horse"), ToBytes(AuthVerdict{0, kReasonWrongPassword, 0, 0}.Encode()));
        refused.Join();
    }
    EXPECT_EQ(test::g_trims.load(), before) << "a refused connection trimmed";

    HostConnectionRun run(scripted.engine, {});
    ASSERT_EQ(run.Authorise(test::kSuitePassword, "Ann"), kAccepted);
    ASSERT_TRUE(WaitBounded([] { return !NoticeChannels().empty(); }));
    EXPECT_EQ(test::g_trims.load(), before) << "trimmed while the session runs";
    ASSERT_TRUE(run.End());
    run.Join();
    ExpectNothingLeft(run);
    EXPECT_EQ(test::g_trims.load(), before + 1);
    EXPECT_EQ(test::g_trimsWithConnectionListed.load(), 0);
}

// A relayed viewer's history row is written at admission with the relay outcome, and its length at the end.
TEST_F(HostConnectionTest, RelayedViewerIsRecordedUnderItsDeviceIdWithItsDuration) {
    test::LogCapture log;
    HostConnectionRun run(scripted.engine, {.route = "VpsRelayHost", .viaRelay = true, .peerId = "555000111"});
    ASSERT_EQ(run.Authorise(test::kSuitePassword), kAccepted);
    ASSERT_TRUE(WaitBounded([] { return !NoticeChannels().empty(); }));
    auto row = NewestHistoryRow();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->target, L"555000111");
    EXPECT_EQ(row->outcome, ConnectionHistory::kIncomingServer);
    const auto banner = sessionbanner::ConnectedViewers();
    ASSERT_EQ(banner.size(), 1u);
    EXPECT_EQ(banner.front().name, "unknown (via relay)") << "a viewer without a name shows its peer text";

    std::this_thread::sleep_for(1100ms);
    ASSERT_TRUE(run.End());
    run.Join();
    ExpectNothingLeft(run);
    row = NewestHistoryRow();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->target, L"555000111");
    EXPECT_EQ(row->outcome, ConnectionHistory::kIncomingServer);
    EXPECT_GE(row->durationSeconds, 1);
    EXPECT_TRUE(log.Contains("VpsRelayHost: session teardown complete - host still listening."));
}

// A viewer on this very machine is a loopback session, on the LAN path, recorded under its address; it shows on
// the banner only when VORLYN_BANNER_ON_LOOPBACK is set.
TEST_F(HostConnectionTest, LoopbackViewerShowsOnTheBannerOnlyWhenAskedTo) {
    struct Case {
        std::optional<std::string> bannerOnLoopback;
        bool bannerShown;
    };
    for (const Case& c : {Case{std::nullopt, false}, Case{"1", true}, Case{"", true}}) {
        SCOPED_TRACE(c.bannerOnLoopback.value_or("unset"));
        const test::ScopedEnv env("VORLYN_BANNER_ON_LOOPBACK", c.bannerOnLoopback);
        test::LogCapture log;
        HostConnectionRun run(scripted.engine, {.link = Link::kTcpLoopback});
        ASSERT_EQ(run.Authorise(test::kSuitePassword, "Ann"), kAccepted);
        ASSERT_TRUE(WaitBounded([] { return !NoticeChannels().empty(); }));
        EXPECT_TRUE(HostLoopbackSessionActive());
        EXPECT_EQ(g_lanViewerCount.load(), 1);
        EXPECT_EQ(sessionbanner::ConnectedViewers().size(), c.bannerShown ? 1u : 0u);

        std::this_thread::sleep_for(1100ms);
        ASSERT_TRUE(run.End());
        run.Join();
        ExpectNothingLeft(run);
        EXPECT_TRUE(log.Contains("DirectLanHost: peer path classified as LAN/loopback (peer 127.0.0.1)."));
        const auto row = NewestHistoryRow();
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->target, L"127.0.0.1");
        EXPECT_EQ(row->outcome, ConnectionHistory::kIncomingDirect);
        EXPECT_GE(row->durationSeconds, 1);
    }
}

// A viewer that never announces its profile and codec is registered with the engine once 250 ms have passed
// since its receiver started.
TEST_F(HostConnectionTest, HandshakeWaitEndsAfterAQuarterSecondWithoutProfileAndCodec) {
    auto receiverStarted = std::make_shared<std::atomic<std::int64_t>>(0);
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    ConnectionThreadLauncher launch = [receiverStarted, now](std::function<void()> body) {
        std::int64_t unset = 0;
        receiverStarted->compare_exchange_strong(unset, now());  // the receiver is the first thread
        return std::thread(std::move(body));
    };
    HostConnectionRun run(scripted.engine, {.launch = launch});
    ASSERT_EQ(run.Authorise(test::kSuitePassword, "Ann"), kAccepted);
    ASSERT_TRUE(WaitBounded([&] { return scripted.engine.ViewerCount() == 1; }));
    const std::int64_t waited = now() - receiverStarted->load();
    EXPECT_GE(waited, 250);
    EXPECT_LT(waited, 5000);
    ASSERT_TRUE(run.End());
    run.Join();
    ExpectNothingLeft(run);
}

// Any of the connection's four threads that cannot be started refuses the viewer: the connection tears down on
// its own and leaves nothing behind.
TEST_F(HostConnectionTest, ThreadThatCannotStartRefusesTheViewerCleanly) {
    const char* const kThreads[] = {"input receiver", "clipboard push", "audio push", "cursor push"};
    for (int failing = 0; failing < 4; ++failing) {
        SCOPED_TRACE(kThreads[failing]);
        test::LogCapture log;
        auto launches = std::make_shared<std::atomic<int>>(0);
        ConnectionThreadLauncher launch = [launches, failing](std::function<void()> body) {
            if (launches->fetch_add(1) == failing) {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return std::thread(std::move(body));
        };
        HostConnectionRun run(scripted.engine, {.launch = launch});
        ASSERT_EQ(run.Authorise(test::kSuitePassword, "Ann"), kAccepted);
        EXPECT_TRUE(run.Returned(kBound)) << "the connection ends without the viewer";
        run.Join();
        ExpectNothingLeft(run);
        EXPECT_TRUE(log.Contains(std::string("DirectLanHost: could not start the ") + kThreads[failing] + " thread"));
        EXPECT_TRUE(log.Contains("DirectLanHost: session teardown complete - host still listening."));
    }
}

}  // namespace
}  // namespace vorlyn
