// A real host end to end: vorlyn-lan-peer hosts the screen of a private Xvfb whose picture a test client keeps
// changing, in a network namespace of its own; this test plays the viewer (secure channel, authorisation with the
// unattended password, the session stream read with the stream library's reader), from the host's own loopback
// and from a second namespace across a veth link. Viewers read on threads of their own and acknowledge what they
// read, as a viewer decodes it, or stop acknowledging or reading, as a test row asks. Needs root and Xvfb; skipped
// with the reason where either is missing.

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "foundation/byte_reader.h"
#include "foundation/process/host_globals.h"
#include "host/capture/codec/tile_frame_format.h"
#include "host/capture/profile/stream_profile_policy.h"
#include "host/session/stream/control_packets.h"
#include "host/session/stream/input_packet.h"
#include "host/session/stream/notice_record.h"
#include "host/session/stream/record_kinds.h"
#include "host/session/stream/record_reader.h"
#include "host/session/stream/stream_tags.h"
#include "host/session/stream/video_feedback_header.h"
#include "host/session/stream/video_stream_headers.h"
#include "net/mac_socket.h"
#include "net/opening_records.h"
#include "net/secure_channel.h"
#include "tests/support/child_process.h"
#include "tests/support/netns.h"
#include "tests/support/x11_animator.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::Contains;
using Clock = std::chrono::steady_clock;

constexpr const char* kHostAddress = "10.213.78.1";
constexpr const char* kViewerAddress = "10.213.78.2";
constexpr const char* kPassword = "correct horse battery";
constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
constexpr int kFirstDisplayNumber = 460;
// The peer derives its password verifier before it is ready: slow on a loaded machine under the sanitizers.
constexpr auto kHostStartLimit = 60s;
constexpr auto kRecordLimit = 10s;
constexpr int kSocketTimeoutSeconds = 10;
// The host checks the password with a deliberately slow key derivation, side by side for several viewers: on a
// loaded machine under the sanitizers the verdict takes far longer than any other record.
constexpr int kVerdictTimeoutSeconds = 60;

void SetReceiveTimeout(int fd, int seconds) {
    const timeval timeout{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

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
        SetReceiveTimeout(connected, kSocketTimeoutSeconds);
        const timeval timeout{kSocketTimeoutSeconds, 0};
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
    bool IsPicture() const { return tag == stream::kTagVideoFrame || tag == stream::kTagTileFrame; }
    std::optional<VideoFrameHeader> VideoFrame() const { return ParseVideoFrameHeader(header); }
    std::optional<stream::NoticeRecord> Notice() const { return stream::ParseNoticeRecord(header); }
};

using Records = std::vector<SeenRecord>;

std::size_t CountPictures(const Records& records, Clock::time_point from, Clock::time_point to) {
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](const SeenRecord& r) {
        return r.IsPicture() && r.at >= from && r.at < to;
    }));
}

// The longest time without a record of the kind `counts` accepts, from `from` to `to`.
Clock::duration LongestGap(const Records& records, Clock::time_point from, Clock::time_point to,
                           const std::function<bool(const SeenRecord&)>& counts) {
    Clock::time_point last = from;
    Clock::duration longest{};
    for (const SeenRecord& record : records) {
        if (record.at < from || record.at >= to || !counts(record)) continue;
        longest = std::max(longest, record.at - last);
        last = record.at;
    }
    return std::max(longest, to - last);
}

bool HasNotice(const Records& records, std::uint32_t code) {
    return std::any_of(records.begin(), records.end(), [&](const SeenRecord& r) {
        const auto notice = r.Notice();
        return r.tag == stream::kTagNotice && notice && notice->code == code;
    });
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

bool HasVideo(const Records& records) {
    return std::any_of(records.begin(), records.end(),
                       [](const SeenRecord& r) { return r.tag == stream::kTagVideoFrame; });
}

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
        SetReceiveTimeout(fd_, kVerdictTimeoutSeconds);
        const bool verdictRead = ChannelRecvAll(fd_, verdict.data(), verdict.size());
        SetReceiveTimeout(fd_, kSocketTimeoutSeconds);
        if (!verdictRead) {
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

    // Sends one whole record; any thread.
    bool Send(const stream::InputPacket& packet) { return SendRecord(stream::EncodeInputPacket(packet)); }
    bool Send(const VideoFeedbackHeader& feedback) { return SendRecord(EncodeVideoFeedbackHeader(feedback)); }

    // The next record; none when the stream ended, failed or broke its limits.
    std::optional<SeenRecord> Next() {
        const std::optional<std::uint32_t> tag = stream::ReadTag(source_);
        if (!tag) return std::nullopt;
        const auto head = stream::ReadRecordHead(stream::HostToViewerKinds(), *tag, source_);
        if (!head || !source_.Skip(head->payloadLength)) return std::nullopt;
        const auto header = head->Header();
        return SeenRecord{*tag, {header.begin(), header.end()}, head->payloadLength, std::chrono::steady_clock::now()};
    }

    int Fd() const { return fd_; }

    void Leave() {
        if (fd_ < 0) return;
        UnregisterSecureChannel(fd_);
        ::close(fd_);
        fd_ = -1;
    }

private:
    bool SendRecord(std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(sendMutex_);
        return ChannelSendAll(fd_, bytes.data(), bytes.size());
    }

    int fd_;
    SecureChannel channel_;
    stream::SocketRecordSource source_;
    std::mutex sendMutex_;
};

// Reads one viewer's stream on a thread of its own until stopped or the stream ends. It acknowledges what it reads
// as a viewer that decodes everything at once: each access unit with a VFBK and each tile frame with a tile
// acknowledgement, until it has acknowledged `acknowledgeUnits` access units; after that it sends nothing. A
// viewer that wants tiles only asks for them at the first video configuration and acknowledges tile frames alone.
class ViewerPump {
public:
    static constexpr std::size_t kAcknowledgeAll = std::numeric_limits<std::size_t>::max();
    struct TilesOnly {};

    struct Acknowledged {
        std::uint32_t epoch;
        std::uint32_t sequence;
    };

    explicit ViewerPump(TestViewer& viewer, std::size_t acknowledgeUnits = kAcknowledgeAll)
        : viewer_(viewer), acknowledgeUnits_(acknowledgeUnits), tilesOnly_(false), thread_([this] { Run(); }) {}
    ViewerPump(TestViewer& viewer, TilesOnly)
        : viewer_(viewer), acknowledgeUnits_(kAcknowledgeAll), tilesOnly_(true), thread_([this] { Run(); }) {}
    ~ViewerPump() { Stop(); }
    ViewerPump(const ViewerPump&) = delete;
    ViewerPump& operator=(const ViewerPump&) = delete;

    // Stops reading (within one record, and keep-alives come often); the viewer stays connected.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    Records Seen() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<Acknowledged> AcknowledgedUnits() const {
        std::lock_guard lock(mutex_);
        return acknowledged_;
    }
    bool Ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

    // Waits until `done` holds for the records so far (and the acknowledgements sent for them); false when it did
    // not within `limit` or the stream ended without it.
    bool WaitFor(const std::function<bool(const Records&, const std::vector<Acknowledged>&)>& done,
                 Clock::duration limit) const {
        std::unique_lock lock(mutex_);
        const auto holds = [&] { return done(records_, acknowledged_); };
        return changed_.wait_for(lock, limit, [&] { return holds() || ended_; }) && holds();
    }
    bool WaitFor(const std::function<bool(const Records&)>& done, Clock::duration limit) const {
        return WaitFor([&](const Records& records, const std::vector<Acknowledged>&) { return done(records); }, limit);
    }

private:
    void Run() {
        while (!stop_.load()) {
            std::optional<SeenRecord> record = viewer_.Next();
            if (!record) break;
            Acknowledge(*record);
            std::lock_guard lock(mutex_);
            records_.push_back(std::move(*record));
            changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        ended_ = !stop_.load();
        changed_.notify_all();
    }

    void Acknowledge(const SeenRecord& record) {
        if (acknowledgedCount_ >= acknowledgeUnits_) return;
        const auto config = ParseVideoConfigHeader(record.header);
        const auto frame = record.VideoFrame();
        if (tilesOnly_ && record.tag == stream::kTagVideoConfig && config && !tilesAsked_) {
            viewer_.Send(VideoFeedbackHeader{.epoch = config->epoch, .flags = kVideoFeedbackWantsTiles});
            tilesAsked_ = true;
        } else if (!tilesOnly_ && record.tag == stream::kTagVideoFrame && frame) {
            viewer_.Send(VideoFeedbackHeader{.epoch = frame->epoch, .lastDecodedSeq = frame->sequence});
            ++acknowledgedCount_;
            std::lock_guard lock(mutex_);
            acknowledged_.push_back({frame->epoch, frame->sequence});
        } else if (record.tag == stream::kTagTileFrame && record.header.size() == kFrameHeaderBytes) {
            const FrameHeader header = ParseFrameHeader(std::span<const std::uint8_t, kFrameHeaderBytes>(
                record.header.data(), kFrameHeaderBytes));
            viewer_.Send(stream::TileFrameAck(header.frameNumber));
        }
    }

    TestViewer& viewer_;
    const std::size_t acknowledgeUnits_;
    const bool tilesOnly_;
    std::size_t acknowledgedCount_ = 0;  // the pump's thread only
    bool tilesAsked_ = false;            // the pump's thread only
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Records records_;
    std::vector<Acknowledged> acknowledged_;
    bool ended_ = false;
    std::thread thread_;  // last: starts once everything above is ready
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

    void StartHost(const std::vector<std::string>& options = {}) {
        std::vector<std::string> environment = hostHome_.Environment(kPassword);
        environment.push_back("DISPLAY=" + screen_->name());
        std::vector<std::string> arguments = {"host", "--seconds", "120"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        host_ = std::make_unique<ChildProcess>(lab_.Exec(hostNs_, VORLYN_LAN_PEER, arguments), environment);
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

    // Connects and authorises `count` viewers from the viewer namespace at once; the host authorises them side by
    // side. A viewer that could not connect is null, with the failure reported.
    std::vector<std::unique_ptr<TestViewer>> ConnectViewers(std::size_t count) {
        std::vector<std::unique_ptr<TestViewer>> viewers(count);
        std::vector<std::thread> connecting;
        for (auto& viewer : viewers) {
            connecting.emplace_back([this, &viewer] { viewer = Connect(viewerNs_, kHostAddress); });
        }
        for (std::thread& thread : connecting) thread.join();
        return viewers;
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

    bool WaitForOccurrences(const std::string& text, std::size_t count, Clock::duration limit) {
        for (const auto deadline = Clock::now() + limit; Occurrences(text) < count; std::this_thread::sleep_for(20ms)) {
            if (Clock::now() >= deadline) return false;
        }
        return true;
    }

    static constexpr const char* kTeardownLine = "DirectLanHost: session teardown complete - host still listening.";

    test::NamespaceLab lab_;
    bool ready_ = false;
    std::unique_ptr<test::X11TestScreen> screen_;
    std::unique_ptr<test::X11Animator> animator_;
    std::string hostNs_;
    std::string viewerNs_;
    test::Installation hostHome_;
    // These cases hold the host to the video plane's cadence (repeats, recovery keyframes), which is the hardware
    // encoder's routing.
    test::ScopedEnv hardwareRouting{"VORLYN_PLANE_ROUTING", "hardware"};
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
    // Reads for the window, and on until the first tile frame when a loaded machine starts capture slowly.
    constexpr auto kWindow = 5s;
    constexpr auto kFirstTileBound = 30s;
    for (std::chrono::steady_clock::duration elapsed{}; elapsed < kWindow || (!firstTile && elapsed < kFirstTileBound);
         elapsed = std::chrono::steady_clock::now() - start) {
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
    ASSERT_TRUE(firstTile.has_value()) << "no tile frame in " << kFirstTileBound.count() << " s";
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

// Access units beyond a viewer's window, per epoch: the window is 3 from the first unit of the epoch until the
// viewer acknowledges one, and 8 past its highest acknowledgement after that.
struct WindowCheck {
    std::size_t beyondWindow = 0;  // in the epoch with the most of them
    std::string faults;
};

WindowCheck CheckVideoWindow(const Records& records, const std::vector<ViewerPump::Acknowledged>& acknowledged) {
    struct Epoch {
        std::uint32_t first = 0;
        std::uint32_t acknowledged = 0;
        Clock::time_point lastUnit;
        std::size_t beyond = 0;
    };
    std::map<std::uint32_t, Epoch> epochs;
    for (const auto& ack : acknowledged) {
        Epoch& epoch = epochs[ack.epoch];
        epoch.acknowledged = std::max(epoch.acknowledged, ack.sequence);
    }
    WindowCheck check;
    for (const SeenRecord& record : records) {
        const auto frame = record.VideoFrame();
        if (record.tag != stream::kTagVideoFrame || !frame) continue;
        Epoch& epoch = epochs[frame->epoch];
        if (epoch.first == 0) epoch.first = frame->sequence;
        const Clock::duration sincePrevious = record.at - epoch.lastUnit;
        epoch.lastUnit = record.at;
        const std::uint32_t last = epoch.acknowledged != 0 ? epoch.acknowledged + 8 : epoch.first + 2;
        if (frame->sequence <= last) continue;
        const std::string which = "unit " + std::to_string(frame->sequence) + " of epoch " +
                                  std::to_string(frame->epoch) + " (window ends at " + std::to_string(last) + ")";
        if (!frame->keyframe) check.faults += which + " is not a keyframe; ";
        // A stalled window gets a keyframe once 2 s pass without a write; the bound allows for the network.
        if (sincePrevious < 1500ms) {
            check.faults += which + " came " + std::to_string(Seconds(sincePrevious)) + " s after the one before; ";
        }
        check.beyondWindow = std::max(check.beyondWindow, ++epoch.beyond);
    }
    return check;
}

// A viewer that reads on but acknowledges nothing, or stops acknowledging, gets no more access units than its
// window holds and after that only a keyframe each time 2 s pass without a write. Both kinds of viewer share one
// host with a viewer that acknowledges everything, so the encoder keeps producing and only each connection's own
// window holds its access units back.
TEST_F(HostSessionEndToEndTest, AViewerThatStopsAcknowledgingGetsItsWindowThenAKeyframeEveryTwoSeconds) {
    if (const auto why = AddViewerNamespace()) GTEST_SKIP() << *why;
    ASSERT_NO_FATAL_FAILURE(StartHost());
    struct Row {
        const char* name;
        std::size_t acknowledgeUnits;
        std::unique_ptr<TestViewer> viewer;
        std::unique_ptr<ViewerPump> pump;
    };
    Row rows[] = {
        {"acknowledges nothing", 0, nullptr, nullptr},
        {"acknowledges ten access units", 10, nullptr, nullptr},
    };
    std::vector<std::unique_ptr<TestViewer>> viewers = ConnectViewers(std::size(rows) + 1);
    const std::unique_ptr<TestViewer> keeping = std::move(viewers.back());
    ASSERT_NE(keeping, nullptr);
    ViewerPump keepingPump(*keeping);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        rows[i].viewer = std::move(viewers[i]);
        ASSERT_NE(rows[i].viewer, nullptr) << rows[i].name;
        rows[i].pump = std::make_unique<ViewerPump>(*rows[i].viewer, rows[i].acknowledgeUnits);
    }
    // Two recovery keyframes beyond the window; a silent viewer must see them before the host's 15 s watchdog.
    for (Row& row : rows) {
        const bool recovered = row.pump->WaitFor(
            [](const Records& records, const std::vector<ViewerPump::Acknowledged>& acknowledged) {
                return CheckVideoWindow(records, acknowledged).beyondWindow >= 2;
            },
            12s);
        if (!recovered && !HasVideo(row.pump->Seen())) GTEST_SKIP() << "the host sends no video here";
        EXPECT_TRUE(recovered) << row.name << ": no two keyframes beyond the window\n" << host_->Output();
    }
    for (Row& row : rows) row.pump->Stop();
    for (Row& row : rows) {
        const WindowCheck check = CheckVideoWindow(row.pump->Seen(), row.pump->AcknowledgedUnits());
        EXPECT_TRUE(check.faults.empty()) << row.name << ": " << check.faults;
        EXPECT_EQ(row.pump->AcknowledgedUnits().size(), row.acknowledgeUnits) << row.name;
    }
}

// Two viewers ask for administrator rights and the person at the host takes more than 20 s over each answer: the
// sessions stream on meanwhile and the host's watchdog leaves them up. Then the refusal reaches its viewer as
// "NOTC" 6 and the acceptance changes nothing.
TEST_F(HostSessionEndToEndTest, ElevationAnsweredAfterTwentySecondsKeepsTheSessionsStreaming) {
    if (const auto why = AddViewerNamespace()) GTEST_SKIP() << *why;
    constexpr auto kMinimumWait = 20s;
    struct Row {
        const char* answer;  // as the scripted person at the host gives it
        bool declined;
        std::unique_ptr<TestViewer> viewer;
        std::unique_ptr<ViewerPump> pump;
    };
    Row rows[] = {{"deny@20500", true, nullptr, nullptr}, {"allow@20500", false, nullptr, nullptr}};
    ASSERT_NO_FATAL_FAILURE(StartHost({"--test-consent", rows[0].answer, "--test-consent", rows[1].answer}));
    std::vector<std::unique_ptr<TestViewer>> viewers = ConnectViewers(std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        rows[i].viewer = std::move(viewers[i]);
        ASSERT_NE(rows[i].viewer, nullptr) << rows[i].answer;
        rows[i].pump = std::make_unique<ViewerPump>(*rows[i].viewer);
    }
    // One prompt after the other, so the script's answers go to the rows in order.
    const std::string shown = "PEER consent shown Allow administrator rights?";
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        ASSERT_TRUE(rows[i].viewer->Send(stream::ElevationRequest()));
        ASSERT_TRUE(WaitForOccurrences(shown, i + 1, 10s)) << host_->Output();
    }
    const Clock::time_point asked = Clock::now();
    ASSERT_TRUE(WaitForOccurrences("PEER consent answered ", std::size(rows), kMinimumWait + 30s)) << host_->Output();
    const Clock::time_point answered = Clock::now();
    ASSERT_GE(answered - asked, kMinimumWait);

    EXPECT_EQ(Occurrences("DirectLanHost: Viewer requested UAC Elevation."), std::size(rows));
    EXPECT_FALSE(Contains(host_->Output(), "[NETWORK-RECOVERY]")) << host_->Output();
    EXPECT_EQ(Occurrences(kTeardownLine), 0u) << "a session ended while its prompt was open";
    for (const Row& row : rows) {
        EXPECT_FALSE(row.pump->Ended()) << row.answer << ": the stream ended";
        // Keep-alives come at least every 50 ms; the bound allows for a loaded machine.
        const Clock::duration gap =
            LongestGap(row.pump->Seen(), asked, answered, [](const SeenRecord&) { return true; });
        EXPECT_LT(gap, 5s) << row.answer << ": nothing arrived for " << Seconds(gap) << " s while the prompt was open";
    }

    // A refusal's notice follows the answer at once: an acceptance has sent none a second later.
    for (const Row& row : rows) {
        if (row.declined) {
            EXPECT_TRUE(row.pump->WaitFor(
                [](const Records& records) { return HasNotice(records, stream::kNoticeElevationDeclined); }, 10s))
                << row.answer << ": no notice of the refusal";
        }
        EXPECT_TRUE(row.pump->WaitFor(
            [&](const Records& records) { return !records.empty() && records.back().at > answered + 1s; }, 10s))
            << row.answer << ": the session did not go on after the answer";
        EXPECT_EQ(HasNotice(row.pump->Seen(), stream::kNoticeElevationDeclined), row.declined) << row.answer;
    }
    EXPECT_EQ(Occurrences("DirectLanHost: elevation declined by the local user."), 1u);
    EXPECT_EQ(Occurrences(kTeardownLine), 0u);
}

// Two viewers take a picture no encoder can make small; one of them, the first to come and so the one whose feedback
// the host follows, wants complete tiles and then stops reading and sending altogether. Its link fills up and the
// host's write to it blocks, yet the other viewer keeps its picture rate; the host drops the silent viewer once it
// has heard nothing from it for its watchdog's 15 s, and goes on serving the other.
// A viewer that stops reading, whether it falls silent or keeps asking for the picture, is dropped once its link
// has been stuck for the watchdog's time; the other viewer keeps its rate meanwhile.
struct StallCase {
    const char* name;
    bool keepsSending;  // asks for the full-rate picture every second while it reads nothing
    const char* dropLine;
};

class StalledViewerCases : public HostSessionEndToEndTest, public testing::WithParamInterface<StallCase> {};

INSTANTIATE_TEST_SUITE_P(
    Stalls, StalledViewerCases,
    testing::Values(StallCase{"silent", false, "DirectLanHost: [NETWORK-RECOVERY] no viewer traffic for "},
                    StallCase{"still_sending", true, "DirectLanHost: viewer disconnected ("}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(StalledViewerCases, AViewerThatStopsReadingIsDroppedWhileTheOtherKeepsItsRate) {
    const StallCase& c = GetParam();
    if (const auto why = AddViewerNamespace()) GTEST_SKIP() << *why;
    animator_ = test::X11Animator::Start(screen_->name(), 15ms, test::X11Animator::Pattern::kNoise);
    ASSERT_NE(animator_, nullptr);
    ASSERT_NO_FATAL_FAILURE(StartHost());
    const std::unique_ptr<TestViewer> stalled = Connect(viewerNs_, kHostAddress);
    ASSERT_NE(stalled, nullptr);
    // A fixed receive buffer, so that the link fills in seconds rather than after the kernel's autotuning.
    const int receiveBuffer = 128 * 1024;
    ASSERT_EQ(::setsockopt(stalled->Fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer), 0);
    ViewerPump stalledPump(*stalled, ViewerPump::TilesOnly{});
    const std::unique_ptr<TestViewer> healthy = Connect(viewerNs_, kHostAddress);
    ASSERT_NE(healthy, nullptr);
    ViewerPump healthyPump(*healthy);
    const auto pictures = [](std::size_t count) {
        return [count](const Records& records) {
            return CountPictures(records, {}, Clock::time_point::max()) >= count;
        };
    };
    ASSERT_TRUE(healthyPump.WaitFor(pictures(30), 10s)) << "the healthy viewer gets no picture\n" << host_->Output();
    ASSERT_TRUE(stalledPump.WaitFor(pictures(5), 10s)) << "the tiles-only viewer gets no picture\n" << host_->Output();

    const Clock::time_point baselineStart = Clock::now();
    std::this_thread::sleep_for(2s);
    const Clock::time_point stallStart = Clock::now();
    stalledPump.Stop();
    std::atomic<bool> talking{c.keepsSending};
    std::jthread talker([&](const std::stop_token& stop) {
        while (!stop.stop_requested() && talking.load() && stalled->Send(stream::VideoWanted(true))) {
            std::this_thread::sleep_for(1s);
        }
    });
    const auto stopTalking = [&] {
        talking = false;
        if (talker.joinable()) talker.join();
    };
    const double baselineRate = CountPictures(healthyPump.Seen(), baselineStart, stallStart) /
                                Seconds(stallStart - baselineStart);

    // The stalled viewer's link fills: unread bytes pile up at its end, so the host has been writing into it.
    int unread = 0;
    for (const auto deadline = Clock::now() + 10s; unread < receiveBuffer && Clock::now() < deadline;
         std::this_thread::sleep_for(50ms)) {
        ASSERT_EQ(::ioctl(stalled->Fd(), FIONREAD, &unread), 0);
    }
    EXPECT_GE(unread, receiveBuffer) << "the stalled viewer's link did not fill";

    const bool droppedInTime = WaitForOccurrences(c.dropLine, 1, 60s);
    const Clock::time_point dropped = Clock::now();
    stopTalking();
    ASSERT_TRUE(droppedInTime) << "the stalled viewer was not dropped\n" << host_->Output();
    ASSERT_TRUE(WaitForOccurrences(kTeardownLine, 1, 10s)) << host_->Output();
    EXPECT_GE(dropped - stallStart, 13s) << "dropped before its watchdog's limit";
    EXPECT_TRUE(Contains(host_->Output(), "DirectLanHost: viewer disconnected (")) << "no write was pending";
    EXPECT_EQ(Contains(host_->Output(), "[NETWORK-RECOVERY]"), !c.keepsSending)
        << "a viewer that keeps talking is dropped for its stuck link, not for silence";

    // The healthy viewer meanwhile: its rate with a generous margin for a loaded machine, and no long silence.
    const Records seen = healthyPump.Seen();
    const double stallRate = CountPictures(seen, stallStart, dropped) / Seconds(dropped - stallStart);
    EXPECT_GE(stallRate, baselineRate / 3) << "pictures per second before the stall " << baselineRate;
    const Clock::duration gap =
        LongestGap(seen, stallStart, dropped, [](const SeenRecord& r) { return r.IsPicture(); });
    EXPECT_LT(gap, 3s) << "no picture for " << Seconds(gap) << " s";
    const std::size_t before = CountPictures(seen, {}, Clock::time_point::max());
    EXPECT_TRUE(healthyPump.WaitFor(pictures(before + 10), 10s)) << "the healthy viewer is not served any more";
    EXPECT_FALSE(healthyPump.Ended());
}

}  // namespace
}  // namespace vorlyn
