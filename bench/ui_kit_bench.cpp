// A full 1080 × 720 repaint of a busy view drawn with the UI kit (fills, frames, glow dots,
// symbols, text, images) against filling the same surface with one colour, in the same run.

#include <benchmark/benchmark.h>

#include "app/ui/primitives.h"
#include "app/ui/theme.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/offscreen_surface.h"
#include "tests/app/ui/kit_showcase.h"
#include "tests/platform/ui/draw/gui_app.h"

namespace {

constexpr int kWidth = 1080;
constexpr int kHeight = 720;

void BM_UiKit_RepaintBusyView(benchmark::State& state) {
    vorlyn::test::EnsureGuiApplication();
    vorlyn::platform::ui::OffscreenSurface surface(kWidth, kHeight);
    const vorlyn::platform::ui::ScopedDrawingContext current(surface.Context());
    for (auto _ : state) {
        vorlyn::test::PaintKitShowcase(kWidth, kHeight);
        benchmark::DoNotOptimize(surface.PixelAt(kWidth / 2, kHeight / 2));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UiKit_RepaintBusyView)->Unit(benchmark::kMillisecond);

void BM_UiKit_FillOneColour(benchmark::State& state) {
    vorlyn::test::EnsureGuiApplication();
    vorlyn::platform::ui::OffscreenSurface surface(kWidth, kHeight);
    const vorlyn::platform::ui::ScopedDrawingContext current(surface.Context());
    for (auto _ : state) {
        vorlyn::ui::FillSolid(vorlyn::ui::Rect{0, 0, kWidth, kHeight}, vorlyn::ui::P()[vorlyn::ui::kBg]);
        benchmark::DoNotOptimize(surface.PixelAt(kWidth / 2, kHeight / 2));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UiKit_FillOneColour)->Unit(benchmark::kMillisecond);

}  // namespace
