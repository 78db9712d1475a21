// The ingest's exact-damage pass (tile by tile, stopping at a tile's first differing row) beside a plain row-by-row
// memcmp of the same two frames, which is the least any comparison must read.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "host/capture/source/capture_damage.h"

namespace {

// Two frames of one size, four bytes per pixel and rows without padding, so row y starts at byte y
// * width * 4.
struct FramePair {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> previous;
    std::vector<std::uint8_t> current;
};

// `changedPercent` of the tiles get one changed pixel in their middle row; 100 changes every pixel.
FramePair MakeFrames(std::uint32_t width, std::uint32_t height, int changedPercent) {
    FramePair pair{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4), {}};
    // The fixed seed yields the same noise on each run, so timings compare the same frames.
    std::mt19937 random{7};
    for (std::size_t i = 0; i < pair.previous.size(); ++i) {
        // The base value rises by one every 97 pixels and wraps at a byte; each byte adds 0 to 3
        // of noise.
        pair.previous[i] = static_cast<std::uint8_t>((i / 4 / 97) + (random() & 3));
    }
    pair.current = pair.previous;
    if (changedPercent >= 100) {
        // XOR with a nonzero value alters every byte, so no row compares equal.
        for (auto& byte : pair.current) byte ^= 0x5A;
        return pair;
    }
    // Rounding up counts partial tiles: 1080 rows give 1111 / 32 = 34 tile rows, the last 24
    // pixels high.
    const std::uint32_t tilesX = (width + 31) / 32;
    const std::uint32_t tilesY = (height + 31) / 32;
    std::uint32_t index = 0;
    for (std::uint32_t ty = 0; ty < tilesY; ++ty) {
        for (std::uint32_t tx = 0; tx < tilesX; ++tx, ++index) {
            // At 5, every 20th tile in row order changes, 102 of 2040 at 1920 x 1080. Zero is
            // tested first because it would divide by zero.
            if (changedPercent == 0 || index % (100 / changedPercent) != 0) continue;
            // The clamps keep a cut-off tile's pixel inside the frame: at height 2160 the last
            // tile row gives 67 * 32 + 16 = 2160, which becomes 2159.
            const std::uint32_t x = std::min(tx * 32 + 16, width - 1);
            const std::uint32_t y = std::min(ty * 32 + 16, height - 1);
            pair.current[(std::size_t{y} * width + x) * 4] ^= 0xFF;
        }
    }
    return pair;
}

void BM_ExactTileDamage(benchmark::State& state) {
    const FramePair frames = MakeFrames(static_cast<std::uint32_t>(state.range(0)),
                                        static_cast<std::uint32_t>(state.range(1)), static_cast<int>(state.range(2)));
    std::vector<vorlyn::RECT> damage;
    for (auto _ : state) {
        // The pass appends, so without this clear, rectangles from earlier iterations would pile
        // up and inflate the tiles counter.
        damage.clear();
        vorlyn::AppendExactTileDamage(frames.current.data(), frames.previous.data(), frames.width, frames.height,
                                      damage);
        benchmark::DoNotOptimize(damage.data());
    }
    state.counters["tiles"] = static_cast<double>(damage.size());
    // One frame's bytes per iteration, as in the baseline, so the two rates compare directly even
    // when tiles end early.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(frames.current.size()));
}

void BM_RowMemcmpBaseline(benchmark::State& state) {
    const FramePair frames = MakeFrames(static_cast<std::uint32_t>(state.range(0)),
                                        static_cast<std::uint32_t>(state.range(1)), static_cast<int>(state.range(2)));
    const std::size_t stride = std::size_t{frames.width} * 4;
    for (auto _ : state) {
        std::size_t differingRows = 0;
        for (std::uint32_t y = 0; y < frames.height; ++y) {
            // Each row adds 0 or 1 with no exit at the first difference, so every row is compared
            // whatever the change rate.
            differingRows += std::memcmp(frames.current.data() + y * stride, frames.previous.data() + y * stride,
                                         stride) != 0;
        }
        benchmark::DoNotOptimize(differingRows);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(frames.current.size()));
}

void FrameSizesAndChange(benchmark::internal::Benchmark* b) {
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        for (const int percent : {0, 5, 100}) {
            b->Args({w, h, percent});
        }
    }
    b->ArgNames({"width", "height", "changed%"})->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_ExactTileDamage)->Apply(FrameSizesAndChange);
BENCHMARK(BM_RowMemcmpBaseline)->Apply(FrameSizesAndChange);
