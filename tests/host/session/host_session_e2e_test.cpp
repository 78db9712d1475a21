// A real host end to end: vorlyn-lan-peer hosts the screen of a private Xvfb whose picture a test client keeps
// changing, in a network namespace of its own; this test plays the viewer (secure channel, authorisation with the
// unattended password, the session stream read with the stream library's reader), from the host's own loopback
// and from a second namespace across a veth link. Needs root and Xvfb; skipped with the reason where either is
// missing.

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/byte_reader.h"
#include "foundation/process/host_globals.h"
#include "host/capture/profile/stream_profile_policy.h"
#include "host/session/stream/control_packets.h"
#include "host/session/stream/input_packet.h"
#include "host/session/stream/record_kinds.h"
#include "host/session/stream/record_reader.h"
#include "host/session/stream/stream_tags.h"
#include "net/mac_socket.h"
#include "net/opening_records.h"
#include "net/secure_channel.h"
#include "tests/net/connect/child_process.h"
#include "tests/net/connect/netns.h"
#include "tests/support/x11_animator.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::Contains;

constexpr const char* kHostAddress = "10.213.78.1";
constexpr const char* kViewerAddress = "10.213.78.2";
constexpr const char* kPassword = "correct horse battery";
constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
constexpr int kFirstDisplayNumber = 460;
constexpr auto kHostStartLimit = 20s;
constexpr auto kRecordLimit = 10s;
constexpr int kSocketTimeoutSeconds = 10;

// Connects to `address` from inside network namespace `ns`: a thread of its own enters the namespace, so the rest
// of the test stays where it is. Retries while the host is still coming up. -1 when it could not.
int ConnectFrom(const std::string& ns, const std::string& address, std::uint16_t port) {
    int connected = -1;
    std::thread([&] {
        const int nsFd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0) return;
        const bool entered = ::setns(nsFd, CLONE_NEWNET) == 0;
        ::close(nsFd);
        if (!entered) return;
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) return;
        for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(50ms)) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0) {
                connected = fd;
                return;
            }
            ::close(fd);
        }
    }).join();
    if (connected >= 0) {
        const timeval timeout{kSocketTimeoutSeconds, 0};
        ::setsockopt(connected, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ::setsockopt(connected, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    }
    return connected;
}

// One record as the viewer read it: its tag, fixed header and payload size (the payload is read past).
struct SeenRecord {
    std::uint32_t tag = 0;
    std::vector<std::uint8_t> header;
    std::uint64_t payloadBytes = 0;
    std::chrono::steady_clock::time_point at;

    std::size_t Size() const { return header.size() + payloadBytes; }
};

// The viewer this test drives, on a connected socket it owns.
class TestViewer {
public:
    explicit TestViewer(int fd) : fd_(fd), source_(fd, ChannelRecvAll, ChannelDiscard) {}
    ~TestViewer() { Leave(); }
    TestViewer(const TestViewer&) = delete;
    TestViewer& operator=(const TestViewer&) = delete;

    // The secure handshake, the host's request, the identity and the password; true when the verdict accepts.
    bool Authorise(const std::string& password, std::string& why) {
        if (!channel_.Handshake(fd_, true, "E2E-VIEWER")) {
            why = "the secure handshake failed";
            return false;
        }
        RegisterSecureChannel(fd_, &channel_);
        std::vector<std::uint8_t> hello(AuthHello::kSize);
        if (!ChannelRecvAll(fd_, hello.data(), hello.size())) {
            why = "no authorisation request";
            return false;
        }
        const std::vector<std::uint8_t> identity = EncodeIdentityRecord("E2E", "Lab", 0);
        const std::vector<std::uint8_t> secret = EncodePasswordRecord(password);
        if (!ChannelSendAll(fd_, identity.data(), identity.size()) ||
            !ChannelSendAll(fd_, secret.data(), secret.size())) {
            why = "the identity or password could not be sent";
            return false;
        }
        AuthVerdict::Bytes verdict{};
        if (!ChannelRecvAll(fd_, verdict.data(), verdict.size())) {
            why = "no verdict";
            return false;
        }
        const auto decoded = AuthVerdict::Decode(verdict);
        if (!decoded || decoded->accepted != 1) {
            why = "refused, reason " + std::to_string(decoded ? decoded->reason : -1);
            return false;
        }
        return true;
    }

    bool Send(const stream::InputPacket& packet) {
        const auto bytes = stream::EncodeInputPacket(packet);
        return ChannelSendAll(fd_, bytes.data(), bytes.size());
    }

    // The next record; none when the stream ended, failed or broke its limits.
    std::optional<SeenRecord> Next() {
        const std::optional<std::uint32_t> tag = stream::ReadTag(source_);
        if (!tag) return std::nullopt;
        const auto head = stream::ReadRecordHead(stream::HostToViewerKinds(), *tag, source_);
        if (!head || !source_.Skip(head->payloadLength)) return std::nullopt;
        const auto header = head->Header();
        return SeenRecord{*tag, {header.begin(), header.end()}, head->payloadLength, std::chrono::steady_clock::now()};
    }

    void Leave() {
        if (fd_ < 0) return;
        UnregisterSecureChannel(fd_);
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    SecureChannel channel_;
    stream::SocketRecordSource source_;
};

// The threads of a process, as /proc lists them.
std::size_t ThreadCount(int pid) {
    std::error_code error;
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        (void)entry;
        ++count;
    }
    return count;
}

// The names of a process's threads, for a failure message.
std::string ThreadNames(int pid) {
    std::string names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string name = test::ReadFile(entry.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names += name + " ";
    }
    return names;
}

// The count once it has stayed the same for `calm`; polled until `limit`.
std::size_t SettledThreadCount(int pid, std::chrono::milliseconds calm = 700ms, std::chrono::milliseconds limit = 10s) {
    std::size_t last = ThreadCount(pid);
    auto since = std::chrono::steady_clock::now();
    for (const auto deadline = since + limit; std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(50ms);
        const std::size_t now = ThreadCount(pid);
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= calm) {
            break;
        }
    }
    return last;
}

class HostSessionEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        if (const auto why = lab_.Prepare()) GTEST_SKIP() << *why;
        std::string why;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(kScreenWidth, kScreenHeight),
                                             kFirstDisplayNumber, why);
        if (!screen_) GTEST_SKIP() << why;
        animator_ = test::X11Animator::Start(screen_->name(), 15ms);
        ASSERT_NE(animator_, nullptr) << "the drawing client cannot reach " << screen_->name();

        const std::string pid = std::to_string(::getpid());
        hostNs_ = "vorlyn-e2eh-" + pid;
        viewerNs_ = "vorlyn-e2ev-" + pid;
        if (const auto reason = lab_.AddNamespace(hostNs_)) GTEST_SKIP() << *reason;
        if (const auto reason = lab_.Configure({{"-n", hostNs_, "link", "set", "lo", "up"}})) GTEST_SKIP() << *reason;
        ready_ = true;
    }

    void TearDown() override {
        host_.reset();  // terminates and reaps
        const bool removed = lab_.RemoveAll();
        if (ready_) {
            EXPECT_TRUE(removed) << lab_.LastError();
        }
    }

    // A second namespace joined to the host's by a veth link; false with the reason when it cannot be made.
    std::optional<std::string> AddViewerNamespace() {
        const std::string pid = std::to_string(::getpid());
        const std::string hostLink = "veh" + pid;
        const std::string viewerLink = "vev" + pid;
        if (const auto why = lab_.AddNamespace(viewerNs_)) return why;
        if (!lab_.Ip({"link", "add", hostLink, "netns", hostNs_, "type", "veth", "peer", "name", viewerLink, "netns",
                      viewerNs_})) {
            return "no veth link between namespaces: " + lab_.LastError();
        }
        return lab_.Configure({
            {"-n", hostNs_, "addr", "add", std::string(kHostAddress) + "/24", "dev", hostLink},
            {"-n", viewerNs_, "addr", "add", std::string(kViewerAddress) + "/24", "dev", viewerLink},
            {"-n", viewerNs_, "link", "set", "lo", "up"},
            {"-n", hostNs_, "link", "set", hostLink, "up"},
            {"-n", viewerNs_, "link", "set", viewerLink, "up"},
        });
    }

    void StartHost() {
        std::vector<std::string> environment = hostHome_.Environment(kPassword);
        environment.push_back("DISPLAY=" + screen_->name());
        host_ = std::make_unique<ChildProcess>(lab_.Exec(hostNs_, VORLYN_LAN_PEER, {"host", "--seconds", "120"}),
                                               environment);
        ASSERT_TRUE(host_->Started());
        ASSERT_TRUE(host_->WaitForOutput("PEER ready", kHostStartLimit)) << host_->Output();
    }

    // The host's process: `ip netns exec` replaces itself with the tool.
    int HostPid() const { return host_->Pid(); }

    // Connects and authorises a viewer from namespace `ns`.
    std::unique_ptr<TestViewer> Connect(const std::string& ns, const std::string& address) {
        const int fd = ConnectFrom(ns, address, kStreamPort);
        if (fd < 0) {
            ADD_FAILURE() << "no connection to " << address << " from " << ns;
            return nullptr;
        }
        auto viewer = std::make_unique<TestViewer>(fd);
        std::string why;
        if (!viewer->Authorise(kPassword, why)) {
            ADD_FAILURE() << "not admitted: " << why << "\n" << host_->Output();
            return nullptr;
        }
        return viewer;
    }

    // One session as a viewer sees it: admitted on the expected path, records arrive and an idle link hears
    // "KEEP". Returns once the host has torn the session down.
    void RunSession(const std::string& ns, const std::string& address, const std::string& pathLine) {
        const std::size_t teardowns = Occurrences(kTeardownLine);
        std::unique_ptr<TestViewer> viewer = Connect(ns, address);
        ASSERT_NE(viewer, nullptr);
        ASSERT_TRUE(host_->WaitForOutput("[+] Connection allowed - remote session starting.", 10s)) << host_->Output();
        ASSERT_TRUE(host_->WaitForOutput(pathLine, 10s)) << host_->Output();

        bool keepAlive = false;
        for (const auto deadline = std::chrono::steady_clock::now() + kRecordLimit;
             !keepAlive && std::chrono::steady_clock::now() < deadline;) {
            const std::optional<SeenRecord> record = viewer->Next();
            ASSERT_TRUE(record.has_value()) << "the stream ended\n" << host_->Output();
            keepAlive = record->tag == stream::kTagKeepAlive;
        }
        EXPECT_TRUE(keepAlive) << "no KEEP within " << kRecordLimit.count() << " s";

        viewer->Leave();
        for (const auto deadline = std::chrono::steady_clock::now() + 20s;
             Occurrences(kTeardownLine) == teardowns && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_GT(Occurrences(kTeardownLine), teardowns) << "no teardown\n" << host_->Output();
    }

    // Two sessions one after the other. The first one leaves the capture pipeline's own threads (its encoder,
    // kept for the next viewer) behind; a later session must leave nothing more than that.
    void CheckSessions(const std::string& ns, const std::string& address, const std::string& pathLine) {
        ASSERT_NO_FATAL_FAILURE(StartHost());
        ASSERT_NO_FATAL_FAILURE(RunSession(ns, address, pathLine));
        const std::size_t warmThreads = SettledThreadCount(HostPid());
        ASSERT_NO_FATAL_FAILURE(RunSession(ns, address, pathLine));
        EXPECT_EQ(SettledThreadCount(HostPid()), warmThreads)
            << "the session left a thread behind: " << ThreadNames(HostPid()) << "\n" << host_->Output();
    }

    std::size_t Occurrences(const std::string& text) {
        const std::string output = host_->Output();
        std::size_t count = 0;
        for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++count;
        return count;
    }

    static constexpr const char* kTeardownLine = "DirectLanHost: session teardown complete - host still listening.";

    test::NamespaceLab lab_;
    bool ready_ = false;
    std::unique_ptr<test::X11TestScreen> screen_;
    std::unique_ptr<test::X11Animator> animator_;
    std::string hostNs_;
    std::string viewerNs_;
    test::Installation hostHome_;
    std::unique_ptr<ChildProcess> host_;
};

TEST_F(HostSessionEndToEndTest, ViewerOnTheHostsLoopbackIsServedAndLeavesNoThreadBehind) {
    CheckSessions(hostNs_, "127.0.0.1", "DirectLanHost: peer path classified as LAN/loopback (peer 127.0.0.1).");
    EXPECT_TRUE(Contains(host_->Output(), "[INPUT] Loopback (mirror) session - remote input injection disabled"));
}

TEST_F(HostSessionEndToEndTest, ViewerAcrossTheLinkIsServedAndLeavesNoThreadBehind) {
    if (const auto why = AddViewerNamespace()) GTEST_SKIP() << *why;
    CheckSessions(viewerNs_, kHostAddress,
                 std::string("DirectLanHost: peer path classified as LAN/loopback (peer ") + kViewerAddress + ").");
    EXPECT_FALSE(Contains(host_->Output(), "[INPUT] Loopback (mirror) session"));
}

// What the send loop writes: the tile chain starts with a keyframe, a video configuration comes before the
// first access unit of its epoch, which is an IDR, and the stream stays within the profile's byte ceiling while
// the picture keeps changing.
TEST_F(HostSessionEndToEndTest, PictureStreamStartsWithKeyframesAndKeepsToTheProfileRate) {
    if (const auto why = AddViewerNamespace()) GTEST_SKIP() << *why;
    ASSERT_NO_FATAL_FAILURE(StartHost());
    std::unique_ptr<TestViewer> viewer = Connect(viewerNs_, kHostAddress);
    ASSERT_NE(viewer, nullptr);
    constexpr int kProfile = kNetworkProfileBalanced;
    ASSERT_TRUE(viewer->Send(stream::StreamingProfileRequest(kProfile)));

    std::optional<SeenRecord> firstTile;
    std::optional<std::uint32_t> configuredEpoch;
    std::optional<std::uint32_t> firstFrameEpoch;
    bool firstFrameIsIdr = false;
    std::uint64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    constexpr auto kWindow = 5s;
    while (std::chrono::steady_clock::now() - start < kWindow) {
        const std::optional<SeenRecord> record = viewer->Next();
        ASSERT_TRUE(record.has_value()) << "the stream ended\n" << host_->Output();
        bytes += record->Size();
        ByteReader header(record->header);
        if (record->tag == stream::kTagTileFrame && !firstTile) firstTile = record;
        if (record->tag == stream::kTagVideoConfig && !configuredEpoch) {
            header.Skip(4);
            configuredEpoch = header.U32();
        }
        if (record->tag == stream::kTagVideoFrame && !firstFrameEpoch) {
            header.Skip(4);
            firstFrameEpoch = header.U32();
            EXPECT_TRUE(configuredEpoch.has_value()) << "a VFRM before any VCFG";
            header.Skip(16);
            firstFrameIsIdr = header.U8() == 1;
        }
    }
    // With video the start-up tile poster may be held back behind the VCFG and the IDR; the tile chain still
    // starts with a keyframe.
    ASSERT_TRUE(firstTile.has_value()) << "no tile frame in " << kWindow.count() << " s";
    EXPECT_EQ(firstTile->header[40], 1) << "the first tile frame is a keyframe";
    if (firstFrameEpoch) {
        EXPECT_EQ(configuredEpoch, firstFrameEpoch);
        EXPECT_TRUE(firstFrameIsIdr) << "the first access unit of an epoch is an IDR";
    }
    // The ceiling for the whole window, with the pacing bucket's burst and a generous margin for the clock.
    const double ceiling = CreateStreamProfilePolicy(kProfile)->GetMaxBytesPerSecond();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(static_cast<double>(bytes), ceiling * seconds * 1.25 + ceiling)
        << bytes << " bytes in " << seconds << " s";
}

}  // namespace
}  // namespace vorlyn
