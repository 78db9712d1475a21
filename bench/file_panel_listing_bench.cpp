// A remote folder of 10,000 files from request to drawn: the panel model refreshes its remote pane through a real
// file client and file server over a temporary folder, the main queue applies the listing (sorted, marks
// recomputed) and the panel (960 × 720) is painted once offscreen. Baselines in the same run: the disk layer listing
// the same folder directly, and the paint alone of the listed panel.

#include <poll.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filexfer/fx_disk_entries.h"
#include "filexfer/panel/panel_draw.h"
#include "filexfer/panel/panel_internal.h"
#include "filexfer/panel/panel_layout.h"
#include "filexfer/panel/panel_model.h"
#include "foundation/logger.h"
#include "platform/main_queue.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/offscreen_surface.h"
#include "tests/filexfer/host_link.h"
#include "tests/platform/ui/draw/gui_app.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace files = vorlyn::files;

constexpr int kWidth = 960;
constexpr int kHeight = 720;
constexpr int kEntries = 10'000;
constexpr std::uint64_t kSession = 7001;

// The host's C: with the folder "big" of kEntries small files; made once for every benchmark of the run.
const fs::path& HostRoot() {
    static const vorlyn::test::TempDir* const root = [] {
        auto* dir = new vorlyn::test::TempDir();
        fs::create_directories(dir->path() / "big");
        for (int i = 0; i < kEntries; ++i) {
            std::ofstream(dir->path() / "big" / ("file-" + std::to_string(i) + ".dat")) << i;
        }
        return dir;
    }();
    return root->path();
}

// Runs the main queue's blocks as they are posted until `done` holds.
void PumpUntil(const std::function<bool()>& done) {
    vorlyn::platform::MainQueue& queue = vorlyn::platform::MainQueue::Instance();
    pollfd wake{queue.WakeDescriptor(), POLLIN, 0};
    while (!done()) {
        ::poll(&wake, 1, 100);
        queue.RunPending();
    }
}

// One attached session whose panel is open with its remote pane in C:\big, listed.
class OpenPanel {
public:
    OpenPanel() : link_(HostRoot(), "bench-panel-listing") {
        files::AttachClient(kSession, link_.Client(), L"Bench PC", [](bool) {});
        files::Toggle(kSession);
        files::NavigateTo(State(), 1, L"C:\\big");
        PumpUntil([this] { return Listed(); });
    }
    ~OpenPanel() {
        files::DetachClient(kSession);
        PumpUntil([] { return files::StateFor(kSession) == nullptr; });
    }

    files::State& State() { return *files::StateFor(kSession); }
    bool Listed() {
        const files::Pane& remote = State().panes[1];
        return !State().panes[0].loading && !remote.loading && remote.entries.size() == kEntries;
    }

private:
    vorlyn::fx::testing::HostLink link_;
};

// The offscreen application up and the logger silent, before anything is drawn.
struct DrawingReady {
    DrawingReady() {
        vorlyn::test::EnsureGuiApplication();
        vorlyn::common::Logger::Shutdown();
    }
};

// The open panel painted on an offscreen surface of the window's size.
class PaintedPanel {
public:
    OpenPanel& panel() { return panel_; }

    // Paints the whole panel and reads a pixel back, so that the drawing counts.
    void Paint() {
        files::PaintPanel(&panel_.State(), layout_, {}, hits_);
        benchmark::DoNotOptimize(surface_.PixelAt(kWidth / 2, kHeight / 2));
    }

private:
    DrawingReady ready_;
    vorlyn::platform::ui::OffscreenSurface surface_{kWidth, kHeight};
    const vorlyn::platform::ui::ScopedDrawingContext current_{surface_.Context()};
    OpenPanel panel_;
    const files::LayoutRects layout_ = files::ComputeLayout({0, 0, kWidth, kHeight}, 0);
    std::vector<files::PanelHit> hits_;
};

void BM_PanelListing_RemoteRefreshToDrawn10000(benchmark::State& bench) {
    PaintedPanel painted;
    for (auto _ : bench) {
        files::detail::Refresh(kSession, 1);
        PumpUntil([&painted] { return painted.panel().Listed(); });
        painted.Paint();
    }
    bench.SetItemsProcessed(bench.iterations() * kEntries);
}
BENCHMARK(BM_PanelListing_RemoteRefreshToDrawn10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PanelListing_DiskListOnly10000(benchmark::State& bench) {
    const std::wstring folder = vorlyn::fx::testing::Wide(HostRoot() / "big");
    for (auto _ : bench) {
        const auto listed = vorlyn::fx::disk::List(folder);
        if (!listed || listed->size() != kEntries) bench.SkipWithError("the folder did not list");
        benchmark::DoNotOptimize(listed);
    }
    bench.SetItemsProcessed(bench.iterations() * kEntries);
}
BENCHMARK(BM_PanelListing_DiskListOnly10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PanelListing_PaintOnly10000(benchmark::State& bench) {
    PaintedPanel painted;
    for (auto _ : bench) painted.Paint();
    bench.SetItemsProcessed(bench.iterations() * kEntries);
}
BENCHMARK(BM_PanelListing_PaintOnly10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
