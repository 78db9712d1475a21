/*
 * Measures how long an H.264 encoder takes to return the access unit of a 1080p frame. Four
 * painted frames are built up front and cycled, each converted to NV12 before its latency clock
 * starts. The encoder may return a unit at once or later, so both latency benchmarks submit one
 * frame and then poll until its unit arrives or the encoder reports failure; no second frame is
 * submitted meanwhile. One submits as fast as the loop allows, the other waits for a fixed
 * schedule and sorts its samples by kind of frame.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/capture/video/gpu_h264_encoder.h"
#include "platform/clock.h"
#include "platform/media/bgra_to_nv12.h"
#include "platform/nv12_buffer.h"

namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

// A desktop-like frame: flat background with a band of detail that moves with `shift`.
void PaintFrame(std::vector<std::uint8_t>& bgra, std::uint32_t shift) {
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        std::uint8_t* row = &bgra[std::size_t{y} * kWidth * 4];
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            // Dark stripes 3 pixels wide, 21 apart, in rows 201 to 399. In row 203, shift 0
            // darkens x 0 to 2 and shift 1 darkens x 13 to 15: the pattern moves 8 pixels left, so
            // consecutive frames differ.
            const bool detail = y > 200 && y < 400 && ((x + shift * 8) / 3 + y) % 7 == 0;
            const std::uint8_t value = detail ? 30 : 230;
            row[x * 4 + 0] = value;
            row[x * 4 + 1] = value;
            row[x * 4 + 2] = static_cast<std::uint8_t>(value - (x % 64));
            row[x * 4 + 3] = 255;
        }
    }
}

std::vector<std::vector<std::uint8_t>> Frames() {
    // Painted once, outside the loops, as each frame is 1920 * 1080 * 4 = 8,294,400 bytes and
    // painting would swamp the timings.
    std::vector<std::vector<std::uint8_t>> frames(4, std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 4));
    for (std::uint32_t i = 0; i < frames.size(); ++i) PaintFrame(frames[i], i);
    return frames;
}

// Baseline: converting the same frame for the encoder.
void BM_ConvertFrameForEncoder(benchmark::State& state) {
    const auto frames = Frames();
    // One target serves all iterations, so its allocation is not part of the measured conversion.
    const auto target = vorlyn::platform::MakeNv12Buffer(kWidth, kHeight);
    vorlyn::platform::BgraToNv12Converter converter;
    std::size_t index = 0;
    for (auto _ : state) {
        if (!converter.Convert(frames[index++ % frames.size()].data(), std::size_t{kWidth} * 4, *target)) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(target->y);
    }
}
BENCHMARK(BM_ConvertFrameForEncoder)->Unit(benchmark::kMillisecond);

// Latency from handing a prepared frame to the encoder until its access unit is out, with the conversion
// outside the timed span.
void BM_EncodeLatency(benchmark::State& state) {
    const auto fps = static_cast<std::uint32_t>(state.range(0));
    vorlyn::GpuH264Encoder encoder;
    if (!encoder.Initialize(kWidth, kHeight, fps, 8'000'000, vorlyn::kVideoCodecH264, false)) {
        state.SkipWithError("encoder did not open");
        return;
    }
    const auto frames = Frames();
    vorlyn::platform::Nv12BufferPool pool(kWidth, kHeight);
    vorlyn::platform::BgraToNv12Converter converter;
    std::vector<double> latenciesMs;
    std::vector<std::uint8_t> au;
    bool keyframe = false;
    std::uint64_t generation = 0;
    std::int64_t pts = 0;
    for (auto _ : state) {
        // Keeps buffer acquisition and conversion out of the benchmark's own time as well; the
        // latency samples start only at submittedNs.
        state.PauseTiming();
        auto frame = pool.Acquire();
        if (!frame || !converter.Convert(frames[generation % frames.size()].data(), std::size_t{kWidth} * 4, *frame)) {
            state.SkipWithError("no frame");
            break;
        }
        ++generation;
        // Timestamps count ten million units to the second. The division truncates: 333,333 per
        // frame at 30 fps, 166,666 at 60.
        pts += 10'000'000 / fps;
        state.ResumeTiming();
        const std::int64_t submittedNs = vorlyn::platform::SteadyNanoseconds();
        bool out = encoder.EncodeFrame(frame, pts, false, au, keyframe, nullptr, generation, nullptr, 0);
        // False from EncodeFrame means the unit is not out yet. The loop has no time limit of its
        // own: it ends when PopNextAu delivers or Failed, given the current time in milliseconds,
        // returns true.
        while (!out) {
            if (encoder.Failed(vorlyn::platform::SteadyNanoseconds() / 1'000'000, true)) break;
            std::this_thread::yield();
            out = encoder.PopNextAu(au, keyframe, nullptr, nullptr);
        }
        if (!out) {
            state.SkipWithError("encoder failed");
            break;
        }
        latenciesMs.push_back(static_cast<double>(vorlyn::platform::SteadyNanoseconds() - submittedNs) / 1e6);
    }
    // Guards the indexing below: without samples, size() - 1 would wrap around.
    if (latenciesMs.empty()) return;
    std::sort(latenciesMs.begin(), latenciesMs.end());
    state.counters["median_ms"] = latenciesMs[latenciesMs.size() / 2];
    // With 200 samples this is index 198; with 100 or fewer it is the largest one.
    state.counters["p99_ms"] = latenciesMs[std::min(latenciesMs.size() - 1, latenciesMs.size() * 99 / 100)];
}
BENCHMARK(BM_EncodeLatency)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The same latency with frames paced at the frame rate, as capture delivers them, and a keyframe every two
// seconds: medians and 99th percentiles of delta frames and of keyframes apart, in frame intervals, and the stream's
// first frame alone.
void BM_PacedEncodeLatency(benchmark::State& state) {
    const auto fps = static_cast<std::uint32_t>(state.range(0));
    // The unit of every figure reported here: 33,333,333 ns at 30 fps, 16,666,666 ns at 60.
    const std::int64_t intervalNs = 1'000'000'000 / fps;
    vorlyn::GpuH264Encoder encoder;
    if (!encoder.Initialize(kWidth, kHeight, fps, 8'000'000, vorlyn::kVideoCodecH264, false)) {
        state.SkipWithError("encoder did not open");
        return;
    }
    const auto frames = Frames();
    vorlyn::platform::Nv12BufferPool pool(kWidth, kHeight);
    vorlyn::platform::BgraToNv12Converter converter;
    std::vector<double> deltaIntervals;
    std::vector<double> keyIntervals;
    std::vector<std::uint8_t> au;
    bool keyframe = false;
    std::uint64_t generation = 0;
    std::int64_t pts = 0;
    // Deadlines advance from this start by whole intervals, not from the end of the previous
    // frame, so one slow frame does not shift the schedule of those after it.
    std::int64_t due = vorlyn::platform::SteadyNanoseconds();
    for (auto _ : state) {
        auto frame = pool.Acquire();
        if (!frame || !converter.Convert(frames[generation % frames.size()].data(), std::size_t{kWidth} * 4, *frame)) {
            state.SkipWithError("no frame");
            break;
        }
        due += intervalNs;
        // The frame is already converted at this point, so the wait absorbs the conversion time.
        // When the deadline has passed, the wait is clamped to zero and the frame goes out at
        // once.
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<std::int64_t>(
            due - vorlyn::platform::SteadyNanoseconds(), 0)));
        // Tested before generation is incremented, so the first frame is forced too. At 30 fps
        // that means frames 0, 60, 120 and so on.
        const bool forceKeyframe = generation % (2 * fps) == 0;
        ++generation;
        pts += 10'000'000 / fps;
        const std::int64_t submittedNs = vorlyn::platform::SteadyNanoseconds();
        bool out = encoder.EncodeFrame(frame, pts, forceKeyframe, au, keyframe, nullptr, generation, nullptr, 0);
        while (!out) {
            if (encoder.Failed(vorlyn::platform::SteadyNanoseconds() / 1'000'000, true)) break;
            std::this_thread::yield();
            out = encoder.PopNextAu(au, keyframe, nullptr, nullptr);
        }
        if (!out) {
            state.SkipWithError("encoder failed");
            break;
        }
        // A value of 1.0 means the encode used up a whole frame interval; 8.3 ms at 60 fps gives
        // about 0.5.
        const double intervals =
            static_cast<double>(vorlyn::platform::SteadyNanoseconds() - submittedNs) / static_cast<double>(intervalNs);
        // The stream's first picture also pays for the encoder's start; it is reported on its own.
        if (generation == 1) {
            // Later samples are grouped by the `keyframe` flag that came back with the unit, not
            // by what was requested.
            state.counters["first_frame_intervals"] = intervals;
        } else {
            (keyframe ? keyIntervals : deltaIntervals).push_back(intervals);
        }
    }
    // Sorts the samples in place. A group without samples adds no counters, so a short run may
    // lack the keyframe figures.
    const auto report = [&](std::vector<double>& values, const char* median, const char* p99) {
        if (values.empty()) return;
        std::sort(values.begin(), values.end());
        state.counters[median] = values[values.size() / 2];
        state.counters[p99] = values[std::min(values.size() - 1, values.size() * 99 / 100)];
    };
    report(deltaIntervals, "delta_median_intervals", "delta_p99_intervals");
    report(keyIntervals, "key_median_intervals", "key_p99_intervals");
}
// Release builds pace twelve seconds of frames (five keyframes besides the first); elsewhere (the smoke test) the
// minimum time decides.
void PacedRates(benchmark::internal::Benchmark* bench) {
    // Real time matters here because the thread mostly sleeps: counted in CPU time, reaching the
    // minimum would take far more frames.
    bench->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef NDEBUG
    bench->MinTime(12.0);
#endif
}
BENCHMARK(BM_PacedEncodeLatency)->Apply(PacedRates);
