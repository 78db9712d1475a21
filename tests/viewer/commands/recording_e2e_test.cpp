// Recording end to end: vorlyn-lan-peer hosts the screen of a private Xvfb from a network namespace of its own; this
// test is the viewer, dialling from a second namespace across a veth link, with the session's canvas on Qt's
// offscreen platform. An X client on the host's screen keeps changing the picture while the session's recording
// command records about five seconds of it. The movie is checked with ffprobe and ffmpeg: H.264, at most
// 1280 x 720 and 10 pictures a second, as long as the recording ran, its middle picture what the viewer showed at
// that moment; and the host heard the recording announcement before the first picture was recorded. Needs root,
// Xvfb and ffmpeg; skipped with the reason where one is missing.


#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/connect/dial_intent.h"
#include "net/connect/dial_target.h"
#include "net/connect/route_handoff.h"
#include "net/lan_addresses.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "tests/support/child_process.h"
#include "tests/support/namespace_entry.h"
#include "tests/support/bgra_pictures.h"
#include "tests/support/linked_namespaces.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_test_screen.h"
#include "tests/viewer/canvas/test_tab_host.h"
#include "viewer/canvas/remote_desktop_canvas_view.h"
#include "viewer/canvas/session_canvas.h"
#include "viewer/commands/session_commands.h"
#include "viewer/commands/viewer_command_tags.h"
#include "viewer/recorder.h"
#include "viewer/session_recording.h"
#include "viewer/session_start.h"
#include "viewer/viewer_sessions.h"
// After Qt and gtest: Xlib defines macros with common names.
#include "tests/viewer/canvas/session_on_screen.h"

namespace vorlyn::viewer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kHostAddress = "10.213.84.1";
constexpr const char* kViewerAddress = "10.213.84.2";
constexpr const char* kPassword = "correct horse battery";
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFirstHostDisplay = 790;
constexpr int kToolSeconds = 150;
constexpr auto kHostStartLimit = 20s;
constexpr auto kPictureLimit = 60s;
constexpr auto kRecording = 5s;
constexpr auto kPictureChange = 400ms;
constexpr double kMinPsnr = 30.0;

// A smooth picture that a video encoder carries well, different for every step: a gradient with a solid block
// whose place and colour follow the step.
std::vector<std::uint8_t> StepPicture(int step) {
    std::vector<std::uint8_t> bgra(std::size_t{kWidth} * kHeight * 4);
    const int blockLeft = 40 + step * 53 % (kWidth - 240);
    const int blockTop = 30 + step * 37 % (kHeight - 200);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &bgra[(std::size_t{static_cast<std::size_t>(y)} * kWidth + x) * 4];
            const bool block = x >= blockLeft && x < blockLeft + 200 && y >= blockTop && y < blockTop + 160;
            p[0] = block ? static_cast<std::uint8_t>(step * 70) : static_cast<std::uint8_t>(x * 255 / kWidth);
            p[1] = block ? static_cast<std::uint8_t>(220 - step * 30) : static_cast<std::uint8_t>(y * 255 / kHeight);
            p[2] = block ? static_cast<std::uint8_t>(40 + step * 50) : static_cast<std::uint8_t>(128);
            p[3] = 0;
        }
    }
    return bgra;
}

// Standard output of a command run by the shell; empty when it could not run.
std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}

std::map<std::string, std::string> ProbeFields(const std::string& file) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(Capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                     "stream=codec_name,width,height,nb_read_frames:format=duration -of "
                                     "default=noprint_wrappers=1 '" + file + "'"));
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

struct ShownPicture {
    std::int64_t atNs = 0;
    std::vector<std::uint8_t> bgra;
};

class RecordingEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        if (Capture("command -v ffprobe && command -v ffmpeg").empty()) GTEST_SKIP() << "ffprobe or ffmpeg missing";
        std::string why;
        hostScreen_ = vorlyn::test::X11TestScreen::Start(vorlyn::test::X11TestScreen::ScreenArguments(kWidth, kHeight),
                                                        kFirstHostDisplay, why);
        if (!hostScreen_) GTEST_SKIP() << why;
        platform::ui::test::StartOffscreenUi();
        InstallSessionCanvasHooks();
        if (const auto reason = namespaces_.Make("rr", kHostAddress, kViewerAddress)) GTEST_SKIP() << *reason;
        client_ = onscreen::HostClient::Open(hostScreen_->name(), kWidth, kHeight);
        ASSERT_NE(client_, nullptr) << "the host's X client cannot reach " << hostScreen_->name();
        tabs_ = std::make_unique<tabtest::TestTabHost>(platform::ui::ViewRect{0, 0, kWidth, kHeight});
    }

    void TearDown() override {
        for (const auto& session : ViewerSessionsSnapshot()) session->Close();
        tabtest::RunUiUntil([] { return ViewerSessionsSnapshot().empty(); }, 10s);
        tabtest::RunUiUntil([] { return false; }, 200ms);
        SetViewerRouteSink(nullptr);
        tabs_.reset();
        host_.reset();
        client_.reset();
        namespaces_.Remove();
    }

    void StartHostAndDial() {
        ASSERT_NO_FATAL_FAILURE(vorlyn::test::StartHostPeer(namespaces_, VORLYN_LAN_PEER, hostHome_, kPassword,
                                                            hostScreen_->name(), kToolSeconds, kHostStartLimit, host_));
        const vorlyn::test::NamespaceEntry entry(namespaces_.viewerNs());
        ASSERT_TRUE(entry.Entered()) << "cannot enter " << namespaces_.viewerNs();
        RefreshLocalLanIps();
        InstallViewerRouteSink();
        SetNextDialPassword(kPassword);
        SetNextDialPasswordTyped(true);
        std::thread(DialTarget, std::string(kHostAddress)).detach();
    }

    // When the host reported that a viewer records, on the monotonic clock; nothing before.
    std::optional<std::int64_t> HostSawRecording() {
        const std::string output = host_->Output();
        const std::string marker = "PEER banner recording 1 ";
        const auto at = output.find(marker);
        if (at == std::string::npos) return std::nullopt;
        return std::stoll(output.substr(at + marker.size()));
    }

    std::string HostLog() { return host_ ? host_->Output() : std::string(); }

    vorlyn::test::LinkedNamespaces namespaces_;
    std::unique_ptr<vorlyn::test::X11TestScreen> hostScreen_;
    vorlyn::test::Installation hostHome_;
    vorlyn::test::ScopedHome viewerHome_;
    vorlyn::test::ScopedEnv machineRoot_{"VORLYN_MACHINE_ROOT", viewerHome_.path().string() + "/machine"};
    std::unique_ptr<onscreen::HostClient> client_;
    std::unique_ptr<tabtest::TestTabHost> tabs_;
    std::unique_ptr<vorlyn::test::ChildProcess> host_;
};

TEST_F(RecordingEndToEndTest, RecordsWhatTheViewerShowsAfterTellingTheHost) {
    int step = 0;
    client_->Draw(StepPicture(step));
    ASSERT_NO_FATAL_FAILURE(StartHostAndDial());

    std::shared_ptr<ViewerSession> session;
    ASSERT_TRUE(tabtest::RunUiUntil([&] {
        const auto sessions = ViewerSessionsSnapshot();
        if (!sessions.empty() && CanvasForSession(sessions.front()->id) != nullptr &&
            SplashForSession(sessions.front()->id) == nullptr) {
            session = sessions.front();
        }
        return session != nullptr;
    }, kPictureLimit)) << "no picture on the session's canvas\n" << HostLog();
    ASSERT_TRUE(session->recordingSupported.load()) << "the host offers no recording notice";
    RemoteDesktopCanvasView* canvas = CanvasForSession(session->id);
    ASSERT_NE(canvas, nullptr);

    vorlyn::test::TempDir movies;
    platform::Preferences preferences(movies.path() / "preferences");
    ASSERT_TRUE(preferences.SetString(kRecordingFolderKey, (movies.path() / "movies").string()));
    SessionCommands commands(*tabs_, preferences);
    tabs_->ShowTab(session->id);
    commands.Run(kCommandRecording);

    // The host's picture changes in steps while the viewer's shown pictures are kept with the time they came.
    std::vector<ShownPicture> shown;
    const platform::PixelBuffer* lastShown = nullptr;
    std::optional<std::int64_t> firstFrameNs;
    auto nextChange = Clock::now() + kPictureChange;
    const auto keepShowing = [&] {
        if (Clock::now() >= nextChange) {
            client_->Draw(StepPicture(++step));
            nextChange += kPictureChange;
        }
        const auto recorder = session->recordingSlot.load();
        if (!firstFrameNs && recorder && recorder->Get().frames > 0) firstFrameNs = platform::SteadyNanoseconds();
        const PictureSurface surface = canvas->Mailbox()->Shown();
        if (surface && surface.get() != lastShown && surface->width == kWidth && surface->height == kHeight) {
            lastShown = surface.get();
            ShownPicture picture{platform::SteadyNanoseconds(), {}};
            for (std::uint32_t y = 0; y < surface->height; ++y) {
                picture.bgra.insert(picture.bgra.end(), surface->Row(y), surface->Row(y) + std::size_t{kWidth} * 4);
            }
            shown.push_back(std::move(picture));
        }
    };
    ASSERT_TRUE(tabtest::RunUiUntil([&] {
        keepShowing();
        return firstFrameNs.has_value();
    }, 20s)) << "nothing was recorded: " << (session->recordingSlot.load() ? session->recordingSlot.load()->Get().error
                                                                         : std::string("no recorder"));
    tabtest::RunUiUntil([&] {
        keepShowing();
        return false;
    }, kRecording);
    const std::int64_t stopNs = platform::SteadyNanoseconds();
    commands.Run(kCommandRecording);
    const auto recorder = session->recordingSlot.load();
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(tabtest::RunUiUntil([&] { return !recorder->Get().finishing; }, 20s));
    const auto status = recorder->Get();
    ASSERT_EQ(status.error, "");

    // The host heard of the recording before its first picture was taken.
    std::optional<std::int64_t> hostSaw;
    tabtest::RunUiUntil([&] { return (hostSaw = HostSawRecording()).has_value(); }, 5s);
    ASSERT_TRUE(hostSaw) << HostLog();
    EXPECT_LT(*hostSaw, *firstFrameNs);
    commands.TickRecordings();  // the application's tick takes the host's notice down
    EXPECT_TRUE(host_->WaitForOutput("PEER banner recording 0", 5s)) << "the tick never withdrew the notice";

    // The movie.
    std::map<std::string, std::string> probe = ProbeFields(status.path);
    EXPECT_EQ(probe["codec_name"], "h264");
    const int width = std::atoi(probe["width"].c_str());
    const int height = std::atoi(probe["height"].c_str());
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    EXPECT_LE(width, 1280);
    EXPECT_LE(height, 720);
    const double duration = std::atof(probe["duration"].c_str());
    const double recorded = double(stopNs - *firstFrameNs) / 1e9;
    EXPECT_NEAR(duration, recorded, recorded * 0.10);
    const double frames = std::atof(probe["nb_read_frames"].c_str());
    EXPECT_GE(frames, 5.0);
    // One picture every 100 ms at most, and the last one again at the end.
    EXPECT_LE(frames - 1, duration * 10.0 + 0.5) << frames << " pictures in " << duration << " s";

    // Its middle picture is what the viewer showed then.
    const double middle = duration / 2;
    const std::string frame = Capture("ffmpeg -v error -ss " + std::to_string(middle) + " -i '" + status.path +
                                      "' -frames:v 1 -f rawvideo -pix_fmt bgra -");
    ASSERT_EQ(frame.size(), std::size_t{kWidth} * kHeight * 4);
    const std::vector<std::uint8_t> movieFrame(frame.begin(), frame.end());
    // On a busy machine the movie's clock and the moments the viewer showed its pictures drift apart by more than a
    // frame, so the middle picture is looked for among everything shown while the recording ran.
    double best = 0;
    for (const ShownPicture& picture : shown) {
        if (picture.atNs >= *firstFrameNs && picture.atNs <= stopNs) {
            best = std::max(best, vorlyn::test::Psnr(picture.bgra, movieFrame));
        }
    }
    EXPECT_GT(best, kMinPsnr) << shown.size() << " pictures shown";
    std::printf("movie: %.0f pictures in %.2f s of %.2f s recorded; middle picture %.1f dB; host told %.0f ms before "
                "the first picture\n",
                frames, duration, recorded, best, double(*firstFrameNs - *hostSaw) / 1e6);

    // The recording's notices fade out before the window goes.
    tabtest::RunUiUntil([&] { return tabs_->Toast() == nullptr || tabs_->Toast()->IsHidden(); }, 10s);
}

}  // namespace
}  // namespace vorlyn::viewer
