#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/capture/codec/tile_pixels.h"
#include "host/capture/tiles/scroll_detect.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kTile = 32;
constexpr int kTilesX = kWidth / kTile;
constexpr int kTilesY = (kHeight + kTile - 1) / kTile;
constexpr int kShift = 40;
// The scrolling body of a full-screen editor: everything but a 64-row title bar and a 56-row status area.
constexpr int kBodyTop = 64;
constexpr int kBodyHeight = 960;

// Pseudo-text: lines of random 6x9 dark glyph bitmaps on white, 13 rows per line.
std::vector<uint32_t> TextPage(int width, int height, uint32_t seed) {
    std::vector<uint32_t> page(static_cast<std::size_t>(width) * height, 0xFFFFFFFFu);
    std::mt19937 random{seed};
    std::uniform_int_distribution<int> percent(0, 99);
    for (int top = 2; top + 9 <= height; top += 13) {
        for (int left = 1; left + 6 <= width; left += 8) {
            if (percent(random) < 15) continue;
            for (int y = top; y < top + 9; ++y) {
                for (int x = left; x < left + 6; ++x) {
                    if (percent(random) < 45) page[static_cast<std::size_t>(y) * width + x] = 0xFF202020u;
                }
            }
        }
    }
    return page;
}

struct FramePair {
    std::vector<uint32_t> reference;
    std::vector<uint32_t> current;
    std::vector<uint8_t> changedTiles;
};

// The reference shows a text page; the new frame shows its body either scrolled by kShift rows or replaced by
// unrelated text (every row hashed, nothing to vote for).
FramePair MakeFrames(bool scrolled) {
    FramePair frames;
    frames.reference = TextPage(kWidth, kHeight + kShift, 1);
    frames.reference.resize(static_cast<std::size_t>(kWidth) * kHeight);
    frames.current = frames.reference;
    const std::vector<uint32_t> page = scrolled ? TextPage(kWidth, kHeight + kShift, 1) : TextPage(kWidth, kHeight, 2);
    const int sourceTop = scrolled ? kBodyTop + kShift : kBodyTop;
    std::copy_n(page.data() + static_cast<std::size_t>(sourceTop) * kWidth,
                static_cast<std::size_t>(kBodyHeight) * kWidth,
                frames.current.data() + static_cast<std::size_t>(kBodyTop) * kWidth);
    frames.changedTiles.resize(static_cast<std::size_t>(kTilesX) * kTilesY);
    for (int ty = 0; ty < kTilesY; ++ty) {
        for (int tx = 0; tx < kTilesX; ++tx) {
            const std::size_t offset = static_cast<std::size_t>(ty) * kTile * kWidth + tx * kTile;
            frames.changedTiles[static_cast<std::size_t>(ty) * kTilesX + tx] =
                vorlyn::SimdTileDiffersRgb(frames.reference.data() + offset, frames.current.data() + offset,
                                           kWidth * 4, kTile, std::min(kTile, kHeight - ty * kTile));
        }
    }
    return frames;
}

void SetMegapixelRate(benchmark::State& state) {
    state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                                                 benchmark::Counter::kIsRate);
}

void RunDetection(benchmark::State& state, bool scrolled) {
    const FramePair frames = MakeFrames(scrolled);
    std::vector<vorlyn::ScrollMove> moves;
    vorlyn::ScrollDetectStats stats;
    for (auto _ : state) {
        moves.clear();
        vorlyn::DetectVerticalScrolls(reinterpret_cast<const uint8_t*>(frames.reference.data()),
                                      reinterpret_cast<const uint8_t*>(frames.current.data()), kWidth, kHeight, kTile,
                                      frames.changedTiles.data(), kTilesX, kTilesY, moves, 64, &stats);
        benchmark::DoNotOptimize(moves.data());
    }
    state.counters["moves"] = static_cast<double>(moves.size());
    SetMegapixelRate(state);
}

void BM_ScrollDetect_1080pScrolledBy40(benchmark::State& state) { RunDetection(state, true); }

// Same changed area but nothing moved: the hashing cost without any verification.
void BM_ScrollDetect_1080pUnrelatedContent(benchmark::State& state) { RunDetection(state, false); }

// Baseline: memcmp over two whole 1080p frames, the floor for any pass that reads both pictures. The frames are
// equal so the comparison cannot stop at the first difference.
void BM_ScrollDetect_MemcmpBaseline(benchmark::State& state) {
    const FramePair frames = MakeFrames(true);
    const std::vector<uint32_t> copy = frames.reference;
    const std::size_t bytes = copy.size() * sizeof(uint32_t);
    for (auto _ : state) {
        int result = std::memcmp(frames.reference.data(), copy.data(), bytes);
        benchmark::DoNotOptimize(result);
    }
    SetMegapixelRate(state);
}

}  // namespace

BENCHMARK(BM_ScrollDetect_MemcmpBaseline);
BENCHMARK(BM_ScrollDetect_1080pScrolledBy40);
BENCHMARK(BM_ScrollDetect_1080pUnrelatedContent);
