// Resident memory of a host that serves viewer sessions one after another in one process: the whole host side of a
// connection (secure handshake, admission, receiver, send loop, push threads, the capture pipeline started for the
// viewer and stopped after it) over a socket pair, with a scripted 96x64 screen and no video encoder. The counters put
// the resident size after the first sessions beside the one after many more; a host that keeps something per session,
// or an allocator that keeps what the sessions freed, grows between the two: first with the allocator as it comes,
// then with the application's memory policy. The scripted screen itself keeps a record of about 370 bytes per capture
// stream it made. A program of its own, so that its long run stays out of the other benchmarks' quick run.

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/logger.h"
#include "host/capture/video/testing/video_backend_script.h"
#include "host/session/broadcast/host_broadcast_engine.h"
#include "host/session/host_connection.h"
#include "host/session/stream/control_packets.h"
#include "host/session/stream/record_reader.h"
#include "host/session/stream/stream_tags.h"
#include "net/opening_records.h"
#include "net/secure_channel.h"
#include "net/unattended_password_store.h"
#include "platform/main_queue.h"
#include "platform/memory_policy.h"
#include "platform/testing/scripted_screen_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr int kEarlySessions = 10;
constexpr int kLateSessions = 300;
constexpr std::uint32_t kScreenWidth = 1920;
constexpr std::uint32_t kScreenHeight = 1080;
constexpr int kSocketTimeoutSeconds = 10;
constexpr auto kFrameWait = 10s;

// The resident set of this process in bytes, from /proc/self/statm; 0 when it cannot be read.
double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

void SetTimeouts(int fd) {
    const timeval timeout{kSocketTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// A private home, a scripted display and no video encoder: the host as a headless process with one 1080p screen.
struct ScriptedHost {
    ScriptedHost() {
        backend->SetMonitors(
            {vorlyn::platform::X11Monitor{.id = 3, .width = kScreenWidth, .height = kScreenHeight, .primary = true}});
        script->SetOpenResult(false);
    }

    vorlyn::test::ScopedHome home;
    vorlyn::test::ScopedEnv noWidth{"VORLYN_CAPTURE_WIDTH", std::nullopt};
    std::shared_ptr<vorlyn::platform::ScriptedScreenCaptureBackend> backend =
        std::make_shared<vorlyn::platform::ScriptedScreenCaptureBackend>();
    std::shared_ptr<vorlyn::VideoBackendScript> script = vorlyn::VideoBackendScript::Make();
    vorlyn::ScopedVideoBackendOverride noVideo{script->Factory()};
    vorlyn::hostbroadcast::HostBroadcastEngine engine{backend};
};

// The viewer's end of one session: it is admitted with the host's temporary access code (no key derivation), opens
// its session, waits for its first tile frame, ends the session and reads the stream to its end.
class ViewerSide {
public:
    explicit ViewerSide(int fd) : fd_(fd) {}
    ~ViewerSide() { vorlyn::UnregisterSecureChannel(fd_); }
    ViewerSide(const ViewerSide&) = delete;
    ViewerSide& operator=(const ViewerSide&) = delete;

    bool Admitted() {
        if (!channel_.Handshake(fd_, true, "BENCH-VIEWER")) return false;
        vorlyn::RegisterSecureChannel(fd_, &channel_);
        if (Receive(vorlyn::AuthHello::kSize).size() != vorlyn::AuthHello::kSize) return false;
        const std::string code = vorlyn::sessionauth::GetTemporaryAccessCode();
        if (!Send(vorlyn::EncodeIdentityRecord("Bench", "Acme", 0)) || !Send(vorlyn::EncodePasswordRecord(code))) {
            return false;
        }
        const Bytes verdict = Receive(vorlyn::AuthVerdict::kSize);
        if (verdict.size() != vorlyn::AuthVerdict::kSize) return false;
        const auto decoded =
            vorlyn::AuthVerdict::Decode(std::span<const std::uint8_t, vorlyn::AuthVerdict::kSize>(verdict));
        return decoded && decoded->accepted == 1;
    }
    // The opening of a viewer's session: its profile and codec, full-rate video, computer sound and the pointer's
    // shape, and a line of text on its clipboard.
    bool Announce() {
        namespace stream = vorlyn::stream;
        static constexpr std::string_view kClipboardText = "memory bench";
        const stream::ClipboardChunk chunk{.contentHash = 1, .length = kClipboardText.size()};
        Bytes clipboard;
        const auto packet = stream::EncodeInputPacket(stream::ClipboardChunkPacket(chunk));
        clipboard.insert(clipboard.end(), packet.begin(), packet.end());
        clipboard.insert(clipboard.end(), kClipboardText.begin(), kClipboardText.end());
        return Send(stream::StreamingProfileRequest(0)) && Send(stream::CodecCapabilities(false)) &&
               Send(stream::VideoWanted(true)) && Send(stream::AudioChannel(true)) &&
               Send(stream::CursorChannel(true)) && Send(clipboard);
    }
    // Reads records, passing over the others, until one with `tag`; false when the stream ended first.
    bool ReadUntil(std::uint32_t tag) {
        vorlyn::stream::SocketRecordSource source(fd_, vorlyn::ChannelRecvAll, vorlyn::ChannelDiscard);
        while (const auto next = vorlyn::stream::ReadTag(source)) {
            if (!vorlyn::stream::SkipRecord(vorlyn::stream::HostToViewerKinds(), *next, source)) return false;
            if (*next == tag) return true;
        }
        return false;
    }
    bool End() { return Send(vorlyn::stream::SessionEnd(vorlyn::stream::kSessionEndUserClosed)); }
    void ReadToEnd() { ReadUntil(0); }

private:
    bool Send(const Bytes& bytes) { return vorlyn::ChannelSendAll(fd_, bytes.data(), bytes.size()); }
    bool Send(const vorlyn::stream::InputPacket& packet) {
        const auto bytes = vorlyn::stream::EncodeInputPacket(packet);
        return vorlyn::ChannelSendAll(fd_, bytes.data(), bytes.size());
    }
    Bytes Receive(std::size_t size) {
        Bytes bytes(size);
        if (!vorlyn::ChannelRecvAll(fd_, bytes.data(), bytes.size())) bytes.clear();
        return bytes;
    }

    const int fd_;
    vorlyn::SecureChannel channel_;
};

// Pushes one solid picture into the live capture stream once the viewer's pipeline runs; false when none came up.
bool PushPicture(ScriptedHost& host, std::uint32_t bgra) {
    const auto deadline = std::chrono::steady_clock::now() + kFrameWait;
    for (; std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
        const auto live = host.backend->LiveStreams();
        if (live.empty()) continue;
        const auto config = host.backend->Streams()[live.back()].configuration;
        auto sample = vorlyn::platform::MakeSolidSample(config.width, config.height, bgra);
        if (host.backend->PushSample(live.back(), std::move(sample))) return true;
    }
    return false;
}

// One whole session; false when any step of it failed.
bool RunSession(ScriptedHost& host, std::uint32_t bgra) {
    std::array<int, 2> fds{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds.data()) != 0) return false;
    for (const int fd : fds) SetTimeouts(fd);
    std::thread hostSide([&host, fd = fds[0]] {
        vorlyn::ServeHostViewerConnection(fd, "DirectLanHost", false, {}, host.engine, {});
    });
    bool ok = false;
    {
        ViewerSide viewer(fds[1]);
        ok = viewer.Admitted() && viewer.Announce() && PushPicture(host, bgra) &&
             viewer.ReadUntil(vorlyn::stream::kTagTileFrame) && viewer.End();
        if (!ok) ::shutdown(fds[1], SHUT_RDWR);
        viewer.ReadToEnd();
    }
    hostSide.join();
    for (const int fd : fds) ::close(fd);
    // This thread is the process's main thread: what the session posted there runs, as the application's loop does.
    vorlyn::platform::MainQueue::Instance().RunPending();
    return ok;
}

// The session counts: "EARLY,LATE" from VORLYN_MEMORY_BENCH_SESSIONS (the quick run of the test command uses a
// few), else 10 and 300.
std::pair<int, int> SessionCounts() {
    const char* text = std::getenv("VORLYN_MEMORY_BENCH_SESSIONS");
    int early = 0, late = 0;
    if (text != nullptr && std::sscanf(text, "%d,%d", &early, &late) == 2 && early >= 1 && late > early &&
        late <= 10000) {
        return {early, late};
    }
    return {kEarlySessions, kLateSessions};
}

// Argument 0: the allocator as it comes, the baseline; 1: with the application's memory policy, which stays on for
// the rest of the process, so it runs second.
void BM_HostSessionsResidentMemory(benchmark::State& state) {
    vorlyn::common::Logger::Shutdown();
    if (state.range(0) == 1) vorlyn::platform::ReturnLargeBlocksToTheSystem();
    const auto [earlyCount, lateCount] = SessionCounts();
    ScriptedHost host;
    double early = 0;
    double late = 0;
    for (auto _ : state) {
        for (int session = 1; session <= lateCount; ++session) {
            if (!RunSession(host, 0xFF000000u | static_cast<std::uint32_t>(session) * 0x010305u)) {
                state.SkipWithError(("session " + std::to_string(session) + " failed").c_str());
                return;
            }
            if (session == earlyCount) early = ResidentBytes();
        }
        late = ResidentBytes();
    }
    constexpr double kMiB = 1024.0 * 1024.0;
    state.counters["early_sessions"] = earlyCount;
    state.counters["late_sessions"] = lateCount;
    state.counters["rss_MiB_early"] = early / kMiB;
    state.counters["rss_MiB_late"] = late / kMiB;
    state.counters["growth_KiB_per_session"] = (late - early) / 1024.0 / (lateCount - earlyCount);
}
BENCHMARK(BM_HostSessionsResidentMemory)
    ->ArgName("memory_policy")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
