// A full repaint of the main window's 1080 × 720 dashboard (tab strip, navigation column, the Remote pane with its
// cards, fields and buttons). Its baseline is BM_UiKit_FillOneColour (ui_kit_bench.cpp): the same 1080 × 720 surface
// filled with one colour, in the same run.

#include <benchmark/benchmark.h>

#include "app/rootview/dashboard_scene.h"
#include "app/ui/dashboard_layout.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/offscreen_surface.h"
#include "tests/platform/ui/draw/gui_app.h"

namespace {

constexpr int kWidth = 1080;
constexpr int kHeight = 720;

vorlyn::app::DashboardScene RemotePane() {
    vorlyn::app::DashboardScene scene;
    scene.width = kWidth;
    scene.height = kHeight;
    scene.layout = vorlyn::ui::ComputeDashboard(kWidth, kHeight, 0, false, "");
    scene.deviceId = "620481950";
    scene.accessCode = "381204";
    scene.online = true;
    scene.historyCount = 3;
    scene.statusLine = "Ready. Share your ID and access code to be helped.";
    scene.passwordLabel = "Set unattended password";
    return scene;
}

void BM_Dashboard_RepaintRemotePane(benchmark::State& state) {
    vorlyn::test::EnsureGuiApplication();
    vorlyn::platform::ui::OffscreenSurface surface(kWidth, kHeight);
    const vorlyn::platform::ui::ScopedDrawingContext current(surface.Context());
    const vorlyn::app::DashboardScene scene = RemotePane();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vorlyn::app::PaintDashboardScene(scene));
        benchmark::DoNotOptimize(surface.PixelAt(kWidth / 2, kHeight / 2));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Dashboard_RepaintRemotePane)->Unit(benchmark::kMillisecond);

}  // namespace
