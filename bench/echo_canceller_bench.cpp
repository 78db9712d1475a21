// One 20 ms microphone frame through the echo canceller while the speakers play, against copying the
// same frame, so the canceller's cost reads as a multiple of a plain copy on the same machine and run.
// Each iteration also writes the frame's worth of played audio, as a renderer would.

#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "calls/audio/echo_canceller.h"

namespace {

using vorlyn::audio::AecReference;
using vorlyn::audio::kFrameSamples;

constexpr std::uint64_t kStream = 1;
constexpr std::size_t kFrames = 50;

// Reproducible noise at a quarter of full scale.
std::vector<std::int16_t> Noise(std::size_t n, std::uint32_t seed) {
    std::vector<std::int16_t> samples(n);
    for (auto& s : samples) {
        seed = seed * 1103515245u + 12345u;
        s = static_cast<std::int16_t>(static_cast<std::int16_t>(seed >> 16) / 4);
    }
    return samples;
}

// The far end heard through the room: 10 ms later at half the level.
std::vector<std::int16_t> Echo(const std::vector<std::int16_t>& far) {
    std::vector<std::int16_t> near(far.size());
    for (std::size_t i = 0; i < far.size(); ++i) {
        near[i] = static_cast<std::int16_t>(far[(i + far.size() - 480) % far.size()] / 2);
    }
    return near;
}

void BM_EchoCancelFrame(benchmark::State& state) {
    AecReference& reference = AecReference::Instance();
    reference.UseSpeakerMix(false);
    reference.Reset();
    const auto far = Noise(kFrames * kFrameSamples, 7);
    const auto near = Echo(far);
    vorlyn::audio::EchoCanceller canceller;
    std::vector<std::int16_t> out;
    // Fill the reference and let the filter see some frames first.
    for (std::size_t f = 0; f < kFrames; ++f) {
        reference.Write(kStream, far.data() + f * kFrameSamples, kFrameSamples, 1, 48000);
        canceller.Process(near.data() + f * kFrameSamples, kFrameSamples, out);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        const std::size_t at = next * kFrameSamples;
        reference.Write(kStream, far.data() + at, kFrameSamples, 1, 48000);
        canceller.Process(near.data() + at, kFrameSamples, out);
        benchmark::DoNotOptimize(out.data());
        next = (next + 1) % kFrames;
    }
    reference.Forget(kStream);
    state.counters["realtime_x"] = benchmark::Counter(0.020 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EchoCancelFrame);

void BM_MicFrameCopy(benchmark::State& state) {
    const auto near = Noise(kFrameSamples, 9);
    std::vector<std::int16_t> copy(kFrameSamples);
    for (auto _ : state) {
        std::memcpy(copy.data(), near.data(), near.size() * sizeof(std::int16_t));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * near.size() * sizeof(std::int16_t)));
}
BENCHMARK(BM_MicFrameCopy);

}  // namespace
