// Glass to glass on one machine: a pixel changes on the host's X screen, and the time until the same pixel shows
// the change in the viewer's window on a second X server, through the whole session (capture, encoding, the
// secure channel across a veth link between two network namespaces, decoding, composition and the canvas). The
// host is a vorlyn-lan-peer; this program is the viewer with the canvas in a window of its own. Reports the median
// and the 99th percentile over 200 changes beside the canvas's display refresh interval. Needs root and Xvfb.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/connect/dial_intent.h"
#include "net/connect/dial_target.h"
#include "net/connect/route_handoff.h"
#include "net/lan_addresses.h"
#include "platform/ui/application.h"
#include "tests/support/child_process.h"
#include "tests/support/namespace_entry.h"
#include "tests/support/netns.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_test_screen.h"
#include "tests/viewer/canvas/test_tab_host.h"
#include "viewer/canvas/remote_desktop_canvas_view.h"
#include "viewer/canvas/session_canvas.h"
#include "viewer/session_start.h"
#include "viewer/viewer_sessions.h"
// After Qt: Xlib defines macros with common names.
#include "tests/viewer/canvas/session_on_screen.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace canvas = vorlyn::viewer;

// The two addresses are the ends of the linked pair made below: the host's end is what the viewer
// dials, and each lives in a network namespace of its own, so the traffic crosses the link
// although both run on one machine.
constexpr const char* kHostAddress = "10.213.82.1";
constexpr const char* kViewerAddress = "10.213.82.2";
constexpr const char* kPassword = "correct horse battery";
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kChanges = 200;
constexpr int kSquare = 16;
constexpr auto kChangeLimit = 3s;

// Whether the viewer's pixel is nearer the new colour than the old one (the video plane is not exact).
bool Shows(const std::vector<std::uint8_t>& bgr, unsigned long rgb) {
    // An empty or short read counts as not shown yet, so the caller keeps polling.
    if (bgr.size() < 3) return false;
    // The lowest byte alone picks the target, which is enough because only white and black are
    // asked for. A white pixel needs every channel above 191 and a black one below 64, so the
    // resting grey of 128 matches neither.
    const int wanted = (rgb & 0xFF) != 0 ? 255 : 0;
    return std::abs(int(bgr[0]) - wanted) < 64 && std::abs(int(bgr[1]) - wanted) < 64 && std::abs(int(bgr[2]) - wanted) < 64;
}

void BM_GlassToGlass(benchmark::State& state) {
    vorlyn::test::NamespaceLab lab;
    if (const auto why = lab.Prepare()) return state.SkipWithError(why->c_str());
    std::string why;
    const auto hostScreen =
        vorlyn::test::X11TestScreen::Start(vorlyn::test::X11TestScreen::ScreenArguments(kWidth, kHeight), 780, why);
    if (!hostScreen) return state.SkipWithError(why.c_str());
    const auto viewerScreen =
        vorlyn::test::X11TestScreen::Start(vorlyn::test::X11TestScreen::ScreenArguments(640, 480), 820, why);
    if (!viewerScreen) return state.SkipWithError(why.c_str());
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    vorlyn::platform::ui::Application::Start("vorlyn-glass-bench");
    canvas::InstallSessionCanvasHooks();
    // The process id in the names keeps two runs at the same time from claiming the same
    // namespace.
    const std::string pid = std::to_string(::getpid());
    const std::string hostNs = "vorlyn-g2gh-" + pid;
    const std::string viewerNs = "vorlyn-g2gv-" + pid;
    if (const auto failed = lab.AddLinkedPair(hostNs, kHostAddress, viewerNs, kViewerAddress, "gg")) {
        return state.SkipWithError(failed->c_str());
    }

    const auto client = canvas::onscreen::HostClient::Open(hostScreen->name(), kWidth, kHeight);
    // Every byte is 0x80, the same grey the loop paints back after each change, so the first
    // change starts from the same picture as the later ones.
    std::vector<std::uint8_t> grey(std::size_t{kWidth} * kHeight * 4, 0x80);
    client->Draw(grey);
    canvas::tabtest::TestTabHost tabs({0, 0, kWidth, kHeight});
    tabs.Window().MakeKeyAndOrderFront();
    vorlyn::test::Installation hostHome;
    vorlyn::test::ScopedHome viewerHome;
    std::vector<std::string> environment = hostHome.Environment(kPassword);
    environment.push_back("DISPLAY=" + hostScreen->name());
    vorlyn::test::ChildProcess host(lab.Exec(hostNs, VORLYN_LAN_PEER, {"host", "--seconds", "300"}), environment);
    if (!host.WaitForOutput("PEER ready", 20s)) return state.SkipWithError("the host did not start");
    {
        // A new thread starts in the network namespace of the thread that creates it, so the dial
        // has to be launched while this entry is alive. The password is set first because the dial
        // may run at once.
        const vorlyn::test::NamespaceEntry entry(viewerNs);
        vorlyn::RefreshLocalLanIps();
        vorlyn::InstallViewerRouteSink();
        vorlyn::SetNextDialPassword(kPassword);
        vorlyn::SetNextDialPasswordTyped(true);
        std::thread(vorlyn::DialTarget, std::string(kHostAddress)).detach();
    }
    std::shared_ptr<vorlyn::ViewerSession> session;
    // A canvas alone is not enough: its splash must be gone too, or the loop would begin timing
    // before the remote picture is up.
    canvas::tabtest::RunUiUntil([&] {
        const auto sessions = vorlyn::ViewerSessionsSnapshot();
        if (!sessions.empty() && canvas::CanvasForSession(sessions.front()->id) != nullptr &&
            canvas::SplashForSession(sessions.front()->id) == nullptr) {
            session = sessions.front();
        }
        return session != nullptr;
    }, 60s);
    if (!session) return state.SkipWithError("no picture in the viewer's window");
    // One host pixel per window pixel, in a window at the origin, lets the loop read the viewer's
    // screen at the host's own coordinates.
    canvas::CanvasForSession(session->id)->SetScalingMode(canvas::ScalingMode::PixelToPixel);

    std::vector<double> latencies;
    int change = 0;
    for (auto _ : state) {
        // The square moves each time and stays clear of the edges: x runs from 40 to 279 and y
        // from 40 to 199. For change 7, 259 % 240 = 19 gives x = 59, and 371 % 160 = 51 gives y =
        // 91.
        const int x = 40 + (change * 37) % (kWidth - 80);
        const int y = 40 + (change * 53) % (kHeight - 80);
        const unsigned long colour = change % 2 == 0 ? 0xFFFFFF : 0x000000;
        ++change;
        client->Fill(x, y, kSquare, kSquare, colour);
        // The clock starts once Fill has returned, so the time spent in that call is not counted.
        const auto start = Clock::now();
        bool seen = false;
        canvas::tabtest::RunUiUntil([&] {
            // Reads the middle of the square, 8 pixels in, away from edges that video coding may
            // blur.
            seen = Shows(viewerScreen->ReadBgra(x + kSquare / 2, y + kSquare / 2, 1, 1), colour);
            return seen;
        }, kChangeLimit);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(ms / 1000.0);
        // A missed change still enters the iteration time at about the full limit, but not the
        // percentiles; it shows in the "missed" counter.
        if (seen) latencies.push_back(ms);
        client->Fill(x, y, kSquare, kSquare, 0x808080);
        // The condition is never true, so the UI runs for the whole pause of 30 to 52 ms. Its
        // varying length (37 ms when change is 1, 44 ms when it is 2) keeps the changes from
        // settling at one phase of the display refresh.
        canvas::tabtest::RunUiUntil([] { return false; }, 30ms + std::chrono::milliseconds(change * 7 % 23));
    }
    std::sort(latencies.begin(), latencies.end());
    // The index is rounded down: with 200 samples the median is element 99 and the 99th percentile
    // element 197. The empty check also keeps size() - 1 from wrapping.
    const auto at = [&](double q) { return latencies.empty() ? 0.0 : latencies[std::size_t(q * (latencies.size() - 1))]; };
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["missed"] = double(change - int(latencies.size()));
    const QScreen* screen = QGuiApplication::primaryScreen();
    state.counters["display_interval_ms"] = screen != nullptr && screen->refreshRate() > 0 ? 1000.0 / screen->refreshRate() : 0;
    session->Close();
    // Closing finishes while the UI runs, so wait for the session list to empty before the route
    // sink is cleared and the host stopped.
    canvas::tabtest::RunUiUntil([] { return vorlyn::ViewerSessionsSnapshot().empty(); }, 10s);
    canvas::tabtest::RunUiUntil([] { return false; }, 200ms);
    vorlyn::SetViewerRouteSink(nullptr);
    host.Terminate();
    lab.RemoveAll();
}
// Manual time takes only what SetIterationTime reports, which leaves the pauses out, and the fixed
// count gives one change per iteration.
BENCHMARK(BM_GlassToGlass)->Iterations(kChanges)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
