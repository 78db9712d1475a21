// One 20 ms stereo frame at 48 kHz through the Opus engine (encode and decode), against copying the
// same PCM, so the codec's cost reads as a multiple of a plain copy on the same machine and run.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "calls/audio/audio_engine.h"

namespace {

// 48000 samples a second for 0.020 s, counted per channel.
constexpr std::uint32_t kFrames = 960;

// Music-like: two tones and a little noise.
vorlyn::audio::AudioFrame MusicFrame(std::uint64_t phase) {
    vorlyn::audio::AudioFrame frame{.sampleRate = 48000, .channels = 2, .frames = kFrames};
    frame.pcm.resize(kFrames * 2);
    // A fixed seed makes the input the same in every run, so results can be compared.
    std::uint32_t noise = 12345;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        // The phase counts samples since the start of the signal, so the tones run on from one
        // frame to the next: frame 1 starts at 960 / 48000 = 0.02 s.
        const double t = static_cast<double>(phase + i) / 48000.0;
        noise = noise * 1103515245u + 12345u;
        // The amplitudes add up to at most 0.52, about 17039 after scaling, so the conversion to
        // 16 bits cannot overflow.
        const double value = 0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                             0.2 * std::sin(2 * std::numbers::pi * 1320 * t) + 0.02 * ((noise >> 16) / 32768.0 - 1.0);
        frame.pcm[2 * i] = static_cast<std::int16_t>(value * 32767);
        // A smaller scale makes the right channel differ from the left, so the two are not
        // identical.
        frame.pcm[2 * i + 1] = static_cast<std::int16_t>(value * 30000);
    }
    return frame;
}

void BM_OpusEncodeDecodeStereoFrame(benchmark::State& state) {
    vorlyn::audio::AudioEngine engine;
    if (!engine.Initialize({})) {
        state.SkipWithError("engine did not initialise");
        return;
    }
    std::vector<vorlyn::audio::AudioFrame> frames;
    // One second of sound, made before the timed loop so that its synthesis is not measured. Both
    // tones complete whole cycles in a second, so they also join smoothly when the loop wraps from
    // frame 49 to frame 0.
    for (int f = 0; f < 50; ++f) frames.push_back(MusicFrame(static_cast<std::uint64_t>(f) * kFrames));
    std::size_t next = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto packet = engine.EncodeFrame(frames[next]);
        auto decoded = engine.DecodePacket(*packet);
        benchmark::DoNotOptimize(decoded);
        bytes += packet->data.size();
        next = (next + 1) % frames.size();
    }
    state.counters["packet_bytes"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
    // Seconds of sound handled per second of measured time: 1000 frames in 0.1 s are 20 s of
    // sound, which reads as 200.
    state.counters["realtime_x"] = benchmark::Counter(0.020 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpusEncodeDecodeStereoFrame);

void BM_PcmStereoFrameCopy(benchmark::State& state) {
    const auto frame = MusicFrame(0);
    std::vector<std::int16_t> copy(frame.pcm.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.pcm.data(), frame.pcm.size() * sizeof(std::int16_t));
        // Together with the clobber below, this keeps the compiler from dropping a copy whose
        // result is never read.
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    // Each iteration counts 960 * 2 samples of 2 bytes, 3840 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.pcm.size() * sizeof(std::int16_t)));
}
BENCHMARK(BM_PcmStereoFrameCopy);

}  // namespace
