/*
 * Encodes thirty steps of a moving synthetic 1080p picture to H.264 before any timing, then feeds
 * the units to a decoder one by one, in order, wrapping to the first after the last. Clock
 * readings in each iteration split the decode from a memcpy of one frame, and the two sample
 * vectors become percentile counters after the loop. A second benchmark times that copy alone
 * through the library's own clock. If the stream cannot be built or the decoder refuses its setup,
 * the run is skipped with a message.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/media/bgra_to_nv12.h"
#include "platform/media/video_encoder.h"
#include "viewer/mac_video_decoder.h"

namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr int kStreamFrames = 30;
constexpr double kFrameIntervalMs60 = 1000.0 / 60.0;

// A desktop-like picture with a band of detail and a window that moves with `step`.
std::vector<std::uint8_t> Picture(std::uint32_t step) {
    std::vector<std::uint8_t> bgra(std::size_t{kWidth} * kHeight * 4);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        std::uint8_t* row = &bgra[std::size_t{y} * kWidth * 4];
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            // The window moves 12 pixels right per step: x 200 to 899 at step 0, 548 to 1247 at
            // step 29, so it stays inside the 1920 columns for the whole stream.
            const bool window = x >= 200 + step * 12 && x < 900 + step * 12 && y >= 150 && y < 650;
            // Slanted stripes 3 pixels wide repeat every 21 pixels and move 8 pixels left per
            // step. In row 707 at step 0, x 0 to 2 are dark, then 21 to 23.
            const bool detail = y > 700 && y < 900 && ((x + step * 8) / 3 + y) % 7 == 0;
            const std::uint8_t value = window ? static_cast<std::uint8_t>(90 + (x ^ y) % 64) : detail ? 30 : 230;
            row[x * 4 + 0] = value;
            row[x * 4 + 1] = static_cast<std::uint8_t>(value - (y % 32));
            row[x * 4 + 2] = static_cast<std::uint8_t>(value - (x % 64));
            row[x * 4 + 3] = 255;
        }
    }
    return bgra;
}

// A 1080p H.264 stream as the host's fast encoder makes it: one IDR, then deltas.
std::vector<std::vector<std::uint8_t>> EncodeStream() {
    std::vector<std::vector<std::uint8_t>> units;
    auto encoder = vorlyn::platform::VideoEncoderSession::Open(
        {.width = kWidth, .height = kHeight, .fps = 60, .bitrateBps = 12'000'000, .keyframeIntervalFrames = 100000});
    // An empty result is the failure signal here and below; the benchmark turns it into a skip.
    if (!encoder) return units;
    vorlyn::platform::BgraToNv12Converter converter;
    const auto frame = vorlyn::platform::MakeNv12Buffer(kWidth, kHeight);
    for (int i = 0; i < kStreamFrames; ++i) {
        const auto bgra = Picture(static_cast<std::uint32_t>(i));
        if (!converter.Convert(bgra.data(), std::size_t{kWidth} * 4, *frame)) return {};
        auto out = (*encoder)->Encode(*frame, i, false);
        // Each frame must yield exactly one unit, so that units[i] belongs to picture i. Anything
        // else drops the whole stream, because later deltas build on earlier pictures.
        if (!out || out->size() != 1) return {};
        units.push_back(std::move(out->front().data));
    }
    return units;
}

// Takes a copy, so sorting leaves the caller's samples in order. The list must not be empty, since
// size() - 1 would wrap around. With 200 samples, numerator 99 picks index 198 and 50 picks index
// 100.
double Percentile(std::vector<double> values, std::size_t numerator) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * numerator / 100)];
}

// One access unit into the viewer's decoder until its BGRA picture (pooled, converted) reaches the sink; the
// stream starts over at its IDR. Counters: the median and 99th percentile per unit, the 60 fps frame interval, and
// a plain copy of one 1080p BGRA frame measured in the same loop.
void BM_DecodeAccessUnit1080p(benchmark::State& state) {
    const auto units = EncodeStream();
    if (units.empty()) {
        state.SkipWithError("no stream to decode");
        return;
    }
    vorlyn::MacVideoDecoder decoder;
    std::uint64_t delivered = 0;
    // The sink only counts pictures; comparing `pictures` with the iterations shows whether every
    // unit gave one.
    decoder.SetPixelBufferSink([&](const vorlyn::platform::PixelBufferRef& picture, std::uint32_t, std::uint32_t,
                                   std::int64_t) {
        benchmark::DoNotOptimize(picture->data);
        ++delivered;
        return true;
    });
    if (!decoder.Configure(1, nullptr, 0, kWidth, kHeight, 1, 2)) {
        state.SkipWithError("decoder refused the configuration");
        return;
    }
    const std::vector<std::uint8_t> source = Picture(0);
    std::vector<std::uint8_t> copy(source.size());
    std::vector<double> decodeMs;
    std::vector<double> copyMs;
    std::size_t index = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t>& unit = units[index];
        const std::int64_t start = vorlyn::platform::SteadyNanoseconds();
        const bool ok = decoder.Decode(unit.data(), unit.size(), index == 0, static_cast<std::int64_t>(index));
        // Read before the result is checked and before the copy, so this one reading both ends the
        // decode span and starts the copy span.
        const std::int64_t decoded = vorlyn::platform::SteadyNanoseconds();
        if (!ok) {
            state.SkipWithError("decode failed");
            break;
        }
        // The copy runs inside the timed loop, so the benchmark's own time per iteration covers
        // decode plus copy; only the counters tell them apart.
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
        const std::int64_t copied = vorlyn::platform::SteadyNanoseconds();
        decodeMs.push_back(static_cast<double>(decoded - start) / 1e6);
        copyMs.push_back(static_cast<double>(copied - decoded) / 1e6);
        // After unit 29 the index returns to 0, where the keyframe flag is true again and the
        // timestamp restarts too.
        index = (index + 1) % units.size();
    }
    // A failure on the very first unit leaves no samples, which Percentile cannot take. Both
    // vectors grow together, so one check covers both.
    if (decodeMs.empty()) return;
    state.counters["median_ms"] = Percentile(decodeMs, 50);
    state.counters["p99_ms"] = Percentile(decodeMs, 99);
    state.counters["frame_interval_60fps_ms"] = kFrameIntervalMs60;
    state.counters["memcpy_median_ms"] = Percentile(copyMs, 50);
    state.counters["pictures"] = static_cast<double>(delivered);
}
BENCHMARK(BM_DecodeAccessUnit1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: one 1080p BGRA frame copied.
void BM_CopyFrame1080p(benchmark::State& state) {
    const std::vector<std::uint8_t> source = Picture(0);
    std::vector<std::uint8_t> copy(source.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as read, so the memcpy cannot be dropped as a
        // dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_CopyFrame1080p)->Unit(benchmark::kMillisecond);

}  // namespace
