// The canvas's cost per 1080p picture: the hand-over into its buffer pool (one copy) and the draw of the shown
// picture into the window's backing store, beside a plain copy of the same bytes.

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tests/platform/ui/draw/gui_app.h"
#include "viewer/canvas/picture_mailbox.h"

namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

std::vector<std::uint32_t> Picture() {
    std::vector<std::uint32_t> pixels(std::size_t{kWidth} * kHeight);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u);
    return pixels;
}

void BM_CanvasPresent1080p(benchmark::State& state) {
    vorlyn::test::EnsureGuiApplication();
    const std::vector<std::uint32_t> picture = Picture();
    vorlyn::viewer::PictureMailbox mailbox;
    QImage backingStore(int(kWidth), int(kHeight), QImage::Format_RGB32);
    std::uint64_t revision = 0;
    for (auto _ : state) {
        mailbox.DeliverPixels(picture.data(), kWidth, kHeight, ++revision, {});
        const auto pending = mailbox.Take();
        mailbox.SetShown(pending->surface);
        const QImage shown(pending->surface->data, int(kWidth), int(kHeight), qsizetype(pending->surface->bytesPerRow),
                           QImage::Format_RGB32);
        QPainter painter(&backingStore);
        painter.drawImage(QPointF(0, 0), shown);
        painter.end();
        benchmark::DoNotOptimize(backingStore.constBits());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_CanvasPresent1080p)->Unit(benchmark::kMicrosecond);

// Baseline: one copy of a 1080p picture.
void BM_Memcpy1080p(benchmark::State& state) {
    const std::vector<std::uint32_t> picture = Picture();
    std::vector<std::uint32_t> target(picture.size());
    for (auto _ : state) {
        std::memcpy(target.data(), picture.data(), picture.size() * 4);
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMicrosecond);

}  // namespace
