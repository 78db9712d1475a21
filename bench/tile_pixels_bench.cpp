/*
 * Times the tile comparison and the conversions between RGB and YUV 4:2:0 over one synthetic 1920
 * x 1080 frame, each in a default and a portable form. CompareAllTiles and the two conversion
 * templates hold the timed loops and take the routine under test as a parameter, so its variants
 * see the same input. Plain memcmp and memcpy passes over the same pixels give a baseline to read
 * the results against.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/capture/codec/tile_pixels.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStride = kWidth * 4;
constexpr int kTile = 32;

// A desktop-like frame: flat areas with noise in a band, so nothing is trivially compressible or constant.
const std::vector<uint32_t>& Frame() {
    // Built once, on first use, from a fixed seed, so the benchmarks share the same pixels from
    // run to run.
    static const std::vector<uint32_t> frame = [] {
        std::vector<uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
        std::mt19937 random{42};
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // Rows 0 to 63 are noise, rows 64 to 191 are flat, and the pattern repeats every
                // 192 rows.
                const bool noisy = (y / 64) % 3 == 0;
                // The flat part has columns 40 pixels wide: x = 80 gives 2 * 0x010203 = 0x020406.
                // The largest factor is 47, so no channel spills into the next.
                pixels[static_cast<std::size_t>(y) * kWidth + x] =
                    noisy ? (random() | 0xFF000000u) : (0xFF000000u | static_cast<uint32_t>((x / 40) * 0x010203));
            }
        }
        return pixels;
    }();
    return frame;
}

// Both frames equal: every tile is scanned to its end, the worst case of an unchanged screen.
template <typename Compare>
void CompareAllTiles(benchmark::State& state, Compare compare) {
    const std::vector<uint32_t>& a = Frame();
    // A copy, so that the two frames lie in separate memory and both have to be read.
    const std::vector<uint32_t> b = a;
    for (auto _ : state) {
        int changed = 0;
        for (int top = 0; top < kHeight; top += kTile) {
            for (int left = 0; left < kWidth; left += kTile) {
                const int w = std::min(kTile, kWidth - left);
                // 1080 is not a multiple of 32: the last row of tiles starts at 1056 and is 24
                // pixels high.
                const int h = std::min(kTile, kHeight - top);
                const std::size_t offset = static_cast<std::size_t>(top) * kWidth + left;
                changed += compare(a.data() + offset, b.data() + offset, w, h) ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(changed);
    }
    // Both frames are read, hence the 2: 1920 * 1080 * 4 * 2 is 16,588,800 bytes an iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4 * 2);
}

void BM_TileDiffFrame_Dispatch(benchmark::State& state) {
    CompareAllTiles(state, [](const uint32_t* a, const uint32_t* b, int w, int h) {
        return vorlyn::SimdTileDiffersRgb(a, b, kStride, w, h);
    });
}

void BM_TileDiffFrame_Portable(benchmark::State& state) {
    CompareAllTiles(state, [](const uint32_t* a, const uint32_t* b, int w, int h) {
        return vorlyn::SimdTileDiffersRgbPortable(a, b, kStride, w, h);
    });
}

// Baseline: memcmp over the same tile rows (compares alpha too, which the tile comparison must not).
void BM_TileDiffFrame_MemcmpBaseline(benchmark::State& state) {
    CompareAllTiles(state, [](const uint32_t* a, const uint32_t* b, int w, int h) {
        for (int y = 0; y < h; ++y) {
            // The pointer offsets are in pixels, so rows are kWidth apart, while the length is in
            // bytes.
            if (std::memcmp(a + static_cast<std::size_t>(y) * kWidth, b + static_cast<std::size_t>(y) * kWidth,
                            static_cast<std::size_t>(w) * 4) != 0) {
                return true;
            }
        }
        return false;
    });
}

void SetMegapixelRate(benchmark::State& state) {
    // kIsRate divides the total by the elapsed time; one iteration adds 2.0736 megapixels.
    state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                                                 benchmark::Counter::kIsRate);
}

template <auto Convert>
void RgbToYuv420Frame(benchmark::State& state) {
    const std::vector<uint32_t>& frame = Frame();
    // Allocated once, before the loop, so the timing covers the conversion and not the allocation.
    std::vector<uint8_t> yuv(vorlyn::Yuv420BufferSize(kWidth, kHeight));
    for (auto _ : state) {
        Convert(frame.data(), kWidth, kHeight, kStride, yuv.data());
        benchmark::DoNotOptimize(yuv.data());
    }
    SetMegapixelRate(state);
}

template <auto Convert>
void Yuv420ToRgbFrame(benchmark::State& state) {
    std::vector<uint8_t> yuv(vorlyn::Yuv420BufferSize(kWidth, kHeight));
    // Both decoders get the same input, made once by RgbToYuv420 and outside the timed loop.
    vorlyn::RgbToYuv420(Frame().data(), kWidth, kHeight, kStride, yuv.data());
    std::vector<uint32_t> out(static_cast<std::size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        Convert(yuv.data(), kWidth, kHeight, out.data(), kStride);
        benchmark::DoNotOptimize(out.data());
    }
    SetMegapixelRate(state);
}

void BM_RgbToYuv420_1080p(benchmark::State& state) { RgbToYuv420Frame<vorlyn::RgbToYuv420>(state); }
void BM_RgbToYuv420_1080p_Portable(benchmark::State& state) { RgbToYuv420Frame<vorlyn::RgbToYuv420Portable>(state); }
void BM_Yuv420ToRgb_1080p(benchmark::State& state) { Yuv420ToRgbFrame<vorlyn::Yuv420ToRgb>(state); }
void BM_Yuv420ToRgb_1080p_Portable(benchmark::State& state) { Yuv420ToRgbFrame<vorlyn::Yuv420ToRgbPortable>(state); }

// Baseline: copying the same BGRA frame, the floor for any per-pixel pass over it.
void BM_FrameCopyBaseline_1080p(benchmark::State& state) {
    const std::vector<uint32_t>& frame = Frame();
    std::vector<uint32_t> out(frame.size());
    for (auto _ : state) {
        std::memcpy(out.data(), frame.data(), frame.size() * sizeof(uint32_t));
        benchmark::DoNotOptimize(out.data());
    }
    SetMegapixelRate(state);
}

}  // namespace

BENCHMARK(BM_TileDiffFrame_MemcmpBaseline);
BENCHMARK(BM_TileDiffFrame_Dispatch);
BENCHMARK(BM_TileDiffFrame_Portable);
BENCHMARK(BM_FrameCopyBaseline_1080p);
BENCHMARK(BM_RgbToYuv420_1080p);
BENCHMARK(BM_RgbToYuv420_1080p_Portable);
BENCHMARK(BM_Yuv420ToRgb_1080p);
BENCHMARK(BM_Yuv420ToRgb_1080p_Portable);
