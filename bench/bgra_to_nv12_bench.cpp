/*
 * Measures converting a full-HD BGRA frame to NV12 beside a plain copy of the same frame. Both
 * benchmarks build their input with Frame before timing starts and count the same source bytes, so
 * their throughputs compare directly.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/media/bgra_to_nv12.h"

namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

std::vector<std::uint8_t> Frame() {
    std::vector<std::uint8_t> bgra(std::size_t{kWidth} * kHeight * 4);
    // Fills the frame with varied bytes that are the same in each run, rather than one flat
    // colour.
    for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    return bgra;
}

// Baseline: moving the same frame's bytes once.
void BM_CopyBgraFrame(benchmark::State& state) {
    const auto source = Frame();
    std::vector<std::uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_CopyBgraFrame);

void BM_BgraToNv12Frame(benchmark::State& state) {
    const auto source = Frame();
    // The target and the converter are made once, outside the loop, so their setup is not timed.
    const auto target = vorlyn::platform::MakeNv12Buffer(kWidth, kHeight);
    vorlyn::platform::BgraToNv12Converter converter;
    for (auto _ : state) {
        // The second argument is the length of a source row in bytes, 1920 * 4 = 7680, with no
        // padding between rows.
        if (!converter.Convert(source.data(), std::size_t{kWidth} * 4, *target))
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(target->y);
        benchmark::ClobberMemory();
    }
    // Counts the BGRA bytes read, 8294400 a frame, not the smaller NV12 output.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_BgraToNv12Frame);

}  // namespace
