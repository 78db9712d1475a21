// A full repaint of the file panel (960 × 720) with 10,000 entries in each pane, a selection, compare marks, the
// cursor half-way down and four transfers running. Its baseline, BM_FilePanel_FillOneColour, fills the same surface
// with one colour in the same run.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/ui/primitives.h"
#include "filexfer/panel/panel_draw.h"
#include "filexfer/panel/panel_layout.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/offscreen_surface.h"
#include "tests/platform/ui/draw/gui_app.h"

namespace {

using vorlyn::files::State;

constexpr int kWidth = 960;
constexpr int kHeight = 720;
constexpr int kEntries = 10'000;
constexpr std::uint64_t kFileTime = 133'500'000'000'000'000ULL;

// Fills the state directly, so no session or disk listing stands behind the painted panel.
State BusyPanel() {
    State state;
    state.open = true;
    state.compare = true;
    state.peerName = L"Office PC";
    state.panes[0].path = L"/home/ann/projects";
    state.panes[1].path = L"C:\\Users\\Ann\\Projects";
    for (vorlyn::files::Pane& pane : state.panes) {
        for (int i = 0; i < kEntries; ++i) {
            // The first 200 entries are folders and the other 9800 files. The numbering runs on
            // from folder-199 to file-200.dat, so names are unique within a pane, which the
            // selection and marks rely on because they are keyed by name.
            const bool folder = i < 200;
            std::wstring name = (folder ? L"folder-" : L"file-") + std::to_wstring(i) + (folder ? L"" : L".dat");
            // Selects 200 entries per pane, four of them folders (0, 50, 100 and 150). This and
            // the mark below must come before the entry is added, as that moves the name away.
            if (i % 50 == 0) pane.selection.insert(name);
            // Marks 1429 entries per pane; every 350th entry is both marked and selected.
            if (i % 7 == 0) pane.marks[name] = vorlyn::files::Mark::kNewer;
            // The index is widened before it is multiplied, so sizes are computed in 64 bits; the
            // last one is 9999 * 4096 = 40,955,904 bytes.
            pane.entries.push_back({.kind = folder ? vorlyn::fx::EntryKind::kFolder : vorlyn::fx::EntryKind::kFile,
                                    .size = static_cast<std::uint64_t>(i) * 4096,
                                    .mtime = kFileTime + static_cast<std::uint64_t>(i) * 10'000'000,
                                    .name = std::move(name)});
        }
        pane.cursor = kEntries / 2;
    }
    // Ids run from 1 to 4, and each job stands at 300 of 1200 MiB, a quarter done.
    for (int i = 0; i < 4; ++i) {
        state.jobs.push_back({.id = static_cast<std::uint64_t>(i + 1), .name = L"archive-" + std::to_wstring(i) + L".zip",
                              .bytesDone = 300ULL << 20, .bytesTotal = 1200ULL << 20, .speed = 12 << 20,
                              .state = vorlyn::fx::JobState::kRunning});
    }
    return state;
}

void BM_FilePanel_Repaint10000Entries(benchmark::State& bench) {
    vorlyn::test::EnsureGuiApplication();
    vorlyn::platform::ui::OffscreenSurface surface(kWidth, kHeight);
    // Declared after the surface, so it is destroyed first and never outlives the surface whose
    // context it holds.
    const vorlyn::platform::ui::ScopedDrawingContext current(surface.Context());
    State state = BusyPanel();
    // The layout takes the number of jobs, so the state has to be filled first. It is computed
    // once, outside the timing.
    const vorlyn::files::LayoutRects layout = vorlyn::files::ComputeLayout({0, 0, kWidth, kHeight}, state.jobs.size());
    // The time stays fixed at 0, so each iteration paints from the same input.
    const vorlyn::files::PaintInput input{.pauseScreen = true, .now = 0};
    std::vector<vorlyn::files::PanelHit> hits;
    for (auto _ : bench) {
        vorlyn::files::PaintPanel(&state, layout, input, hits);
        benchmark::DoNotOptimize(surface.PixelAt(kWidth / 2, kHeight / 2));
    }
    // An item is one whole repaint, not an entry, so the item rate reads as repaints per second.
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_FilePanel_Repaint10000Entries)->Unit(benchmark::kMillisecond);

void BM_FilePanel_FillOneColour(benchmark::State& bench) {
    vorlyn::test::EnsureGuiApplication();
    vorlyn::platform::ui::OffscreenSurface surface(kWidth, kHeight);
    const vorlyn::platform::ui::ScopedDrawingContext current(surface.Context());
    for (auto _ : bench) {
        // Covers the whole surface and reads back the same middle pixel as the repaint, so the
        // read-back is in both figures and the difference comes from drawing the panel.
        vorlyn::ui::FillSolid(vorlyn::ui::Rect{0, 0, kWidth, kHeight}, vorlyn::ui::P()[vorlyn::ui::kSurface]);
        benchmark::DoNotOptimize(surface.PixelAt(kWidth / 2, kHeight / 2));
    }
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_FilePanel_FillOneColour)->Unit(benchmark::kMillisecond);

}  // namespace
