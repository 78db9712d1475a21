// The tile plane at a realistic pace, capture ingest included, at 720p, 1080p and 4K: typing (5 glyphs a second,
// the glyph's rectangle as capture's damage), a 40-row scroll of a text page (10 frames a second, 300 frames) and a
// full change of the screen (30 frames a second). Beside each, its baselines on the same changed pixels: zstd -1
// and LZ4 of the changed tiles (for the scroll, of the exposed strip alone).
// Counters: median and mean microseconds per frame (ingest + encode; wall clock, and the median in CPU time), the
// ingest's median alone, wire bytes per frame, kbit/s at the pace,
// lossy tiles left at the end and frames with a move record.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zstd.h>

#include "host/capture/codec/tile_frame.h"
#include "host/capture/host_capture_session.h"
#include "platform/clock.h"
#include "platform/testing/scripted_screen_capture.h"

namespace {

using vorlyn::HostCaptureSession;
using vorlyn::RECT;

enum Sequence : int { kTyping, kScroll, kFullChange };
constexpr const char* kSequenceNames[] = {"typing", "scroll40", "full_change"};
constexpr std::int64_t kFramePeriodNs[] = {200'000'000, 100'000'000, 33'333'333};
constexpr int kFrames[] = {300, 300, 30};
constexpr std::uint32_t kScrollRows = 40;
constexpr std::uint32_t kLineRows = 13;

std::int64_t g_fakeNowNs = 1'000'000'000;
std::int64_t FakeNow() { return g_fakeNowNs; }

std::uint32_t Mix(std::uint32_t a, std::uint32_t b) {
    std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Row `pageRow` of an endless text page (13-row lines of 6 x 9 glyph cells, dark ink on white).
void RenderPageRow(std::uint32_t* row, std::uint32_t width, std::uint32_t pageRow, std::uint32_t seed) {
    const std::uint32_t line = pageRow / kLineRows;
    const std::uint32_t y = pageRow % kLineRows;
    std::fill_n(row, width, 0xFFFFFFFFu);
    if (y < 2 || y >= 11) return;
    for (std::uint32_t left = 1; left + 6 < width; left += 8) {
        const std::uint32_t cell = Mix(line * 977 + seed, left);
        if (cell % 100 < 15) continue;
        const std::uint32_t ink = 0xFF000000u | (cell >> 8 & 0x3F3F3F);
        for (std::uint32_t x = 0; x < 6; ++x) {
            if (Mix(cell, y * 8 + x) % 100 < 45) row[left + x] = ink;
        }
    }
}

struct MoveCounter : vorlyn::TileFrameVisitor {
    void OnRecord(const vorlyn::TileRecord& record) override { moves += record.mode == vorlyn::TileMode::CopyRect; }
    int moves = 0;
};

// One session fed frame by frame, with the screen, its damage and the changed tiles for the baselines.
class Run {
public:
    Run(int sequence, std::uint32_t width, std::uint32_t height)
        : sequence_(sequence), width_(width), height_(height), screen_(std::size_t{width} * height) {
        g_fakeNowNs = 1'000'000'000;
        session_ = std::make_unique<HostCaptureSession>(
            std::make_shared<vorlyn::platform::ScriptedScreenCaptureBackend>());
        session_->steadyNowNs = &FakeNow;
        session_->PrepareFreshViewerSession();
        session_->Configuration().SetCanvas(width, height);
        session_->ResizeBuffersForCurrentResolution();
        for (std::uint32_t y = 0; y < height; ++y) RenderPageRow(Row(y), width, y, 0);
        Capture();
        Ingest(nullptr);
        session_->EncodeLatestReadyFrame(header_, payload_);  // the keyframe
        HadMove();  // the reader takes the keyframe
    }

    // Draws the next frame; its damage is what capture would report.
    void Advance(int frame) {
        damage_.clear();
        switch (sequence_) {
            case kTyping: {
                const std::uint32_t x = 200 + static_cast<std::uint32_t>(frame % 150) * 8;
                const std::uint32_t top = 300 + static_cast<std::uint32_t>(frame / 150) * kLineRows;
                for (std::uint32_t y = top; y < top + 9; ++y) {
                    for (std::uint32_t i = 0; i < 6; ++i) {
                        Row(y)[x + i] = Mix(static_cast<std::uint32_t>(frame), y * 8 + i) % 2 ? 0xFF202020u : ~0u;
                    }
                }
                damage_.push_back(RECT{x, top, x + 6, top + 9});
                break;
            }
            case kScroll: {
                std::memmove(Row(0), Row(kScrollRows), std::size_t{width_} * (height_ - kScrollRows) * 4);
                const std::uint32_t first = height_ + static_cast<std::uint32_t>(frame - 1) * kScrollRows;
                for (std::uint32_t y = height_ - kScrollRows; y < height_; ++y) {
                    RenderPageRow(Row(y), width_, first + y - (height_ - kScrollRows), 0);
                }
                damage_.push_back(RECT{0, 0, width_, height_});
                break;
            }
            default:
                for (std::uint32_t y = 0; y < height_; ++y) {
                    RenderPageRow(Row(y), width_, y, static_cast<std::uint32_t>(frame) + 1);
                }
                damage_.push_back(RECT{0, 0, width_, height_});
                break;
        }
        g_fakeNowNs += kFramePeriodNs[sequence_];
    }

    // What capture hands over: the screen in a buffer of its own.
    void Capture() {
        bytes_.resize(screen_.size() * 4);
        std::memcpy(bytes_.data(), screen_.data(), bytes_.size());
    }

    // Ingest and encode of the captured screen; returns the wire bytes and adds the ingest's microseconds to
    // `ingestMicros`.
    std::size_t IngestAndEncode(std::vector<double>& ingestMicros) {
        const std::int64_t start = vorlyn::platform::SteadyNanoseconds();
        Ingest(&damage_);
        ingestMicros.push_back(static_cast<double>(vorlyn::platform::SteadyNanoseconds() - start) / 1000.0);
        encoded_ = session_->EncodeLatestReadyFrame(header_, payload_);
        return encoded_ ? header_.compressedSize : 0;
    }

    // The raw BGRA a plain compressor gets: the exposed strip of a scroll, else the tiles that changed.
    const std::vector<std::uint8_t>& Changed(const std::vector<std::uint32_t>& before) {
        changed_.clear();
        if (sequence_ == kScroll) {
            const auto* strip = reinterpret_cast<const std::uint8_t*>(Row(height_ - kScrollRows));
            changed_.assign(strip, strip + std::size_t{width_} * kScrollRows * 4);
            return changed_;
        }
        for (std::uint32_t ty = 0; ty * 32 < height_; ++ty) {
            for (std::uint32_t tx = 0; tx * 32 < width_; ++tx) {
                const std::uint32_t w = std::min(32u, width_ - tx * 32);
                const std::uint32_t h = std::min(32u, height_ - ty * 32);
                bool differs = false;
                for (std::uint32_t y = 0; y < h && !differs; ++y) {
                    const std::size_t at = std::size_t{ty * 32 + y} * width_ + tx * 32;
                    differs = std::memcmp(&before[at], &screen_[at], std::size_t{w} * 4) != 0;
                }
                for (std::uint32_t y = 0; differs && y < h; ++y) {
                    const auto* row = reinterpret_cast<const std::uint8_t*>(Row(ty * 32 + y) + tx * 32);
                    changed_.insert(changed_.end(), row, row + std::size_t{w} * 4);
                }
            }
        }
        return changed_;
    }

    const std::vector<std::uint32_t>& Screen() const { return screen_; }
    // Whether the last frame carried a move record, as a viewer reads it.
    bool HadMove() {
        if (!encoded_) return false;
        MoveCounter counter;
        reader_.Read(header_, payload_, counter);
        return counter.moves > 0;
    }
    std::uint32_t LossyTiles() const { return session_->Tiles().Encoder().degradedTileCount.load(); }

private:
    std::uint32_t* Row(std::uint32_t y) { return screen_.data() + std::size_t{y} * width_; }

    void Ingest(const std::vector<RECT>* damage) {
        ++serial_;
        session_->IngestAppleTilePixels(bytes_, serial_ * 1000, serial_, damage);
    }

    int sequence_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<std::uint32_t> screen_;
    std::vector<RECT> damage_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint8_t> changed_;
    std::unique_ptr<HostCaptureSession> session_;
    vorlyn::FrameHeader header_;
    std::vector<std::uint8_t> payload_;
    std::uint64_t serial_ = 0;
    vorlyn::TileFrameReader reader_;
    bool encoded_ = true;
};

double Median(std::vector<double>& values) {
    if (values.empty()) return 0.0;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Microseconds of CPU this thread has used: on a busy machine steadier than the wall clock.
double ThreadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

void Report(benchmark::State& state, std::vector<double>& micros, std::uint64_t wireBytes, int sequence) {
    const double frames = static_cast<double>(std::max<std::size_t>(micros.size(), 1));
    double sum = 0;
    for (const double us : micros) sum += us;
    state.counters["median_us"] = Median(micros);
    state.counters["mean_us"] = sum / frames;
    state.counters["bytes_per_frame"] = static_cast<double>(wireBytes) / frames;
    state.counters["kbit_s"] = static_cast<double>(wireBytes) / frames * 8.0 * 1e9 /
                               static_cast<double>(kFramePeriodNs[sequence]) / 1000.0;
    state.SetLabel(kSequenceNames[sequence]);
}

void BM_TileSequence(benchmark::State& state) {
    const int sequence = static_cast<int>(state.range(0));
    Run run(sequence, static_cast<std::uint32_t>(state.range(1)), static_cast<std::uint32_t>(state.range(2)));
    std::vector<double> micros;
    std::vector<double> cpuMicros;
    std::vector<double> ingestMicros;
    std::uint64_t wireBytes = 0;
    std::uint64_t moveFrames = 0;
    int frame = 0;
    for (auto _ : state) {
        run.Advance(++frame);
        run.Capture();
        const double cpuStart = ThreadCpuMicros();
        const std::int64_t start = vorlyn::platform::SteadyNanoseconds();
        wireBytes += run.IngestAndEncode(ingestMicros);
        const double us = static_cast<double>(vorlyn::platform::SteadyNanoseconds() - start) / 1000.0;
        cpuMicros.push_back(ThreadCpuMicros() - cpuStart);
        state.SetIterationTime(us / 1e6);
        micros.push_back(us);
        moveFrames += run.HadMove() ? 1 : 0;
    }
    Report(state, micros, wireBytes, sequence);
    state.counters["median_cpu_us"] = Median(cpuMicros);
    state.counters["median_ingest_us"] = Median(ingestMicros);
    state.counters["lossy_tiles"] = run.LossyTiles();
    state.counters["move_frames"] = static_cast<double>(moveFrames);
}

// The same frames' changed pixels through a plain compressor.
template <typename Compress>
void RunBaseline(benchmark::State& state, Compress compress) {
    const int sequence = static_cast<int>(state.range(0));
    Run run(sequence, static_cast<std::uint32_t>(state.range(1)), static_cast<std::uint32_t>(state.range(2)));
    std::vector<double> micros;
    std::vector<std::uint8_t> out;
    std::uint64_t wireBytes = 0;
    int frame = 0;
    for (auto _ : state) {
        const std::vector<std::uint32_t> before = sequence == kScroll ? std::vector<std::uint32_t>{} : run.Screen();
        run.Advance(++frame);
        const std::vector<std::uint8_t>& raw = run.Changed(before);
        const std::int64_t start = vorlyn::platform::SteadyNanoseconds();
        const std::size_t size = compress(raw, out);
        const double us = static_cast<double>(vorlyn::platform::SteadyNanoseconds() - start) / 1000.0;
        state.SetIterationTime(us / 1e6);
        micros.push_back(us);
        wireBytes += size > 0 ? size : raw.size();
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, micros, wireBytes, sequence);
}

void BM_SequenceZstd1(benchmark::State& state) {
    RunBaseline(state, [](const std::vector<std::uint8_t>& raw, std::vector<std::uint8_t>& out) {
        out.resize(ZSTD_compressBound(raw.size()));
        const std::size_t size = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 1);
        return ZSTD_isError(size) ? std::size_t{0} : size;
    });
}

void BM_SequenceLz4(benchmark::State& state) {
    RunBaseline(state, [](const std::vector<std::uint8_t>& raw, std::vector<std::uint8_t>& out) {
        out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
        const int size = raw.empty() ? 0
                                     : LZ4_compress_default(reinterpret_cast<const char*>(raw.data()),
                                                            reinterpret_cast<char*>(out.data()),
                                                            static_cast<int>(raw.size()), static_cast<int>(out.size()));
        return size > 0 ? static_cast<std::size_t>(size) : std::size_t{0};
    });
}

// Release builds run each sequence's own number of frames; elsewhere (the smoke test) the minimum time decides.
template <int sequence>
void Sizes(benchmark::internal::Benchmark* bench) {
    for (const auto& [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        bench->Args({sequence, w, h});
    }
    bench->ArgNames({"sequence", "width", "height"})->UseManualTime()->Unit(benchmark::kMicrosecond);
#ifdef NDEBUG
    bench->Iterations(kFrames[sequence]);
#endif
}

BENCHMARK(BM_TileSequence)->Apply(Sizes<kTyping>);
BENCHMARK(BM_SequenceZstd1)->Apply(Sizes<kTyping>);
BENCHMARK(BM_SequenceLz4)->Apply(Sizes<kTyping>);
BENCHMARK(BM_TileSequence)->Apply(Sizes<kScroll>);
BENCHMARK(BM_SequenceZstd1)->Apply(Sizes<kScroll>);
BENCHMARK(BM_SequenceLz4)->Apply(Sizes<kScroll>);
BENCHMARK(BM_TileSequence)->Apply(Sizes<kFullChange>);
BENCHMARK(BM_SequenceZstd1)->Apply(Sizes<kFullChange>);
BENCHMARK(BM_SequenceLz4)->Apply(Sizes<kFullChange>);

}  // namespace
