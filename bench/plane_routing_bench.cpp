// The software routing's per-frame decision (does this frame hold motion for the video plane?) on a 1920 x 1080
// frame, beside its baseline: comparing the same frame's changed tiles against the reference, which the tile plane
// does for every frame anyway. Cases: a typed glyph (4 tiles), a 640 x 360 video (240 tiles), the whole screen.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/capture/codec/tile_pixels.h"
#include "host/capture/tiles/motion_region.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kTile = 32;
constexpr int kTilesX = kWidth / kTile;
constexpr int kTilesY = (kHeight + kTile - 1) / kTile;

struct ChangedFrame {
    std::vector<std::uint32_t> reference;
    std::vector<std::uint32_t> current;
    std::vector<std::uint32_t> dirtyTiles;
    std::vector<std::uint16_t> tileChangeCount;  // every changed tile keeps changing: the decision's longest path
};

// The frame with a `w` x `h` area at (x, y) changed to noise.
ChangedFrame MakeFrame(int x, int y, int w, int h) {
    ChangedFrame frame;
    frame.reference.assign(static_cast<std::size_t>(kWidth) * kHeight, 0xFFFFFFFFu);
    frame.current = frame.reference;
    std::mt19937 random{7};
    for (int row = y; row < y + h; ++row) {
        for (int column = x; column < x + w; ++column) {
            frame.current[static_cast<std::size_t>(row) * kWidth + column] = 0xFF000000u | (random() & 0xFFFFFF);
        }
    }
    frame.tileChangeCount.assign(static_cast<std::size_t>(kTilesX) * kTilesY, 1);
    for (int ty = y / kTile; ty <= (y + h - 1) / kTile; ++ty) {
        for (int tx = x / kTile; tx <= (x + w - 1) / kTile; ++tx) {
            const auto tile = static_cast<std::uint32_t>(ty * kTilesX + tx);
            frame.dirtyTiles.push_back(tile);
            frame.tileChangeCount[tile] = vorlyn::kMotionChanges;
        }
    }
    return frame;
}

ChangedFrame FrameForCase(std::int64_t index) {
    switch (index) {
        case 0:
            return MakeFrame(200, 300, 40, 40);
        case 1:
            return MakeFrame(640, 320, 640, 360);
        default:
            return MakeFrame(0, 0, kWidth, kHeight);
    }
}

void SetTileCounter(benchmark::State& state, const ChangedFrame& frame) {
    state.counters["tiles"] = static_cast<double>(frame.dirtyTiles.size());
}

void BM_PlaneRouting_Decision(benchmark::State& state) {
    const ChangedFrame frame = FrameForCase(state.range(0));
    const vorlyn::MotionRegionInput input{frame.dirtyTiles, frame.tileChangeCount, 0};
    for (auto _ : state) {
        bool video = vorlyn::HoldsVideoMotion(input);
        benchmark::DoNotOptimize(video);
    }
    SetTileCounter(state, frame);
}

// Baseline: the tile plane's comparison of the same changed tiles against its reference.
void BM_PlaneRouting_TileCompareBaseline(benchmark::State& state) {
    const ChangedFrame frame = FrameForCase(state.range(0));
    for (auto _ : state) {
        std::size_t differing = 0;
        for (const std::uint32_t tile : frame.dirtyTiles) {
            const int tx = static_cast<int>(tile) % kTilesX;
            const int ty = static_cast<int>(tile) / kTilesX;
            const std::size_t offset = static_cast<std::size_t>(ty) * kTile * kWidth + tx * kTile;
            differing += vorlyn::SimdTileDiffersRgb(frame.reference.data() + offset, frame.current.data() + offset,
                                                    kWidth * 4, kTile, std::min(kTile, kHeight - ty * kTile))
                             ? 1
                             : 0;
        }
        benchmark::DoNotOptimize(differing);
    }
    SetTileCounter(state, frame);
}

}  // namespace

BENCHMARK(BM_PlaneRouting_TileCompareBaseline)->ArgName("case")->DenseRange(0, 2);
BENCHMARK(BM_PlaneRouting_Decision)->ArgName("case")->DenseRange(0, 2);
