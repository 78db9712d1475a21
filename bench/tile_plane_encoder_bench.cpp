// The tile plane encoder on synthetic 1920 x 1080 desktops, beside plain zstd (level 1) and plain LZ4 of the same
// changed tiles. Counters: wire bytes per frame and changed tiles per frame.

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zstd.h>

#include "host/capture/host_capture_session.h"
#include "platform/testing/scripted_screen_capture.h"

namespace {

using vorlyn::HostCaptureSession;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::uint32_t kTile = 32;
// Rounded up, so a partial tile at the edge counts: 1080 / 32 is 33.75 and gives 34 rows, the last
// 24 pixels high, while 1920 gives exactly 60 columns.
constexpr std::uint32_t kTilesX = (kWidth + kTile - 1) / kTile;
constexpr std::uint32_t kTilesY = (kHeight + kTile - 1) / kTile;

using Picture = std::vector<std::uint32_t>;

// Imitates a page of text: cells of 6 x 9 on a pitch of 8 x 13, about 15 percent left blank, the
// others with about 45 percent of their pixels inked in one dark colour. The seed fixes the page,
// so runs compare the same pixels.
Picture TextPage(std::uint32_t height, std::uint32_t seed) {
    Picture page(std::size_t{kWidth} * height, 0xFFFFFFFFu);
    std::mt19937 random{seed};
    for (std::uint32_t top = 2; top + 9 <= height; top += 13) {
        for (std::uint32_t left = 1; left + 6 < kWidth; left += 8) {
            if (random() % 100 < 15) {
                continue;
            }
            const std::uint32_t ink = 0xFF000000u | static_cast<std::uint32_t>(random() & 0x3F3F3F);
            for (std::uint32_t y = top; y < top + 9; ++y) {
                for (std::uint32_t x = left; x < left + 6; ++x) {
                    if (random() % 100 < 45) {
                        page[std::size_t{y} * kWidth + x] = ink;
                    }
                }
            }
        }
    }
    return page;
}

// The rectangle is clipped at the right and bottom of the screen, and `picture` must have at least
// the rows painted. `fill` gets coordinates from the rectangle's own corner and is called row by
// row, which keeps fills that draw random numbers repeatable.
template <typename Fill>
void Paint(Picture& picture, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, Fill&& fill) {
    for (std::uint32_t y = y0; y < y0 + h && y < kHeight; ++y) {
        for (std::uint32_t x = x0; x < x0 + w && x < kWidth; ++x) {
            picture[std::size_t{y} * kWidth + x] = fill(x - x0, y - y0);
        }
    }
}

// The values index kSequenceNames and the caches below and serve as benchmark arguments, so their
// order must match the names and stay without gaps.
enum Sequence : int { kTyping, kScroll, kSolidFill, kWindowDrag, kPhotoNoise, kFullScreen };
constexpr const char* kSequenceNames[] = {"typing", "scroll40", "solid_fill", "window_drag", "photo_noise",
                                          "full_screen"};
constexpr int kFrames = 6;

std::vector<Picture> MakeSequence(int sequence) {
    std::vector<Picture> frames;
    std::mt19937 random{static_cast<std::uint32_t>(sequence) + 1};
    switch (sequence) {
        case kTyping: {
            Picture screen = TextPage(kHeight, 1);
            Paint(screen, 200, 300, 1200, 400, [](auto, auto) { return 0xFFFFFFFFu; });
            for (int frame = 0; frame < kFrames; ++frame) {
                // `screen` is kept between frames, so the typed blocks pile up, each 9 pixels
                // right of the last: frame 3 starts at x = 237. The step from the last frame back
                // to the first removes five of them at once.
                Paint(screen, 210 + frame * 9, 320, 7, 10,
                      [&](auto, auto) { return random() % 2 ? 0xFF202020u : ~0u; });
                frames.push_back(screen);
            }
            break;
        }
        case kScroll: {
            // Each frame is a view 40 rows further down one tall page. The page has 1080 + 240 =
            // 1320 rows, and the last frame takes rows 200 to 1279.
            const Picture page = TextPage(kHeight + 40 * kFrames, 2);
            for (int frame = 0; frame < kFrames; ++frame) {
                frames.emplace_back(page.begin() + std::ptrdiff_t{frame} * 40 * kWidth,
                                    page.begin() + (std::ptrdiff_t{frame} * 40 + kHeight) * kWidth);
            }
            break;
        }
        case kSolidFill: {
            const Picture base = TextPage(kHeight, 3);
            for (int frame = 0; frame < kFrames; ++frame) {
                Picture screen = base;
                // Starting from `base` brings back the text the previous rectangle covered. The
                // colour's low byte also goes up by one each frame, so the whole rectangle changes
                // and not just its edges.
                Paint(screen, 100 + frame * 10, 100, 900, 600, [&](auto, auto) { return 0xFF3366CCu + frame; });
                frames.push_back(screen);
            }
            break;
        }
        case kWindowDrag: {
            const Picture window = TextPage(300, 4);
            for (int frame = 0; frame < kFrames; ++frame) {
                Picture screen(std::size_t{kWidth} * kHeight, 0xFF204060u);
                // Steps of 37 and 19 are not multiples of 32, so the window's contents shift
                // against the tile grid from frame to frame. The window page is full width, hence
                // the kWidth row step, with just its left 500 columns used.
                Paint(screen, 100 + frame * 37, 100 + frame * 19, 500, 300,
                      [&](auto x, auto y) { return window[std::size_t{y} * kWidth + x]; });
                frames.push_back(screen);
            }
            break;
        }
        case kPhotoNoise: {
            Picture screen = TextPage(kHeight, 5);
            for (int frame = 0; frame < kFrames; ++frame) {
                Paint(screen, 600, 300, 640, 360, [&](auto x, auto y) {
                    // One grain of 0 to 7 is added to red and green alike, and red also slides by
                    // 5 a frame, while blue depends on position alone. At x = 10, frame 2, grain
                    // 3, red is 23.
                    const std::uint32_t grain = random() % 8;
                    return 0xFF000000u | ((x + frame * 5 + grain) & 0xFF) << 16 | ((y + grain) & 0xFF) << 8 |
                           ((x + y) & 0xFF);
                });
                frames.push_back(screen);
            }
            break;
        }
        default:
            for (int frame = 0; frame < kFrames; ++frame) {
                // A new seed for each frame makes an unrelated page, so there is little to reuse
                // from the frame before.
                frames.push_back(TextPage(kHeight, 10 + static_cast<std::uint32_t>(frame)));
            }
            break;
    }
    return frames;
}

const std::vector<Picture>& SequenceFrames(int sequence) {
    // Sized once and not resized after, so the references handed out stay valid while other
    // sequences are built.
    static std::vector<std::vector<Picture>> all(std::size(kSequenceNames));
    if (all[static_cast<std::size_t>(sequence)].empty()) {
        all[static_cast<std::size_t>(sequence)] = MakeSequence(sequence);
    }
    return all[static_cast<std::size_t>(sequence)];
}

// The tiles that differ between consecutive frames (cycling), packed as raw BGRA: what a plain compressor gets.
const std::vector<std::vector<std::uint8_t>>& ChangedTiles(int sequence) {
    static std::vector<std::vector<std::vector<std::uint8_t>>> all(std::size(kSequenceNames));
    auto& changed = all[static_cast<std::size_t>(sequence)];
    if (!changed.empty()) {
        return changed;
    }
    const std::vector<Picture>& frames = SequenceFrames(sequence);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Frame 0 is compared with the last one: (0 + 6 - 1) % 6 = 5. BM_TilePlaneEncoder cycles
        // the same way, so both work on the same steps.
        const Picture& before = frames[(i + frames.size() - 1) % frames.size()];
        const Picture& after = frames[i];
        std::vector<std::uint8_t> packed;
        for (std::uint32_t ty = 0; ty < kTilesY; ++ty) {
            for (std::uint32_t tx = 0; tx < kTilesX; ++tx) {
                const std::uint32_t w = std::min(kTile, kWidth - tx * kTile);
                const std::uint32_t h = std::min(kTile, kHeight - ty * kTile);
                bool differs = false;
                // The search stops at the first differing row, and the tile is then copied whole,
                // so one changed pixel costs 32 * 32 * 4 = 4096 bytes, or 3072 in the bottom row.
                for (std::uint32_t y = 0; y < h && !differs; ++y) {
                    const std::size_t row = std::size_t{ty * kTile + y} * kWidth + tx * kTile;
                    differs = std::memcmp(&before[row], &after[row], std::size_t{w} * 4) != 0;
                }
                for (std::uint32_t y = 0; differs && y < h; ++y) {
                    const auto* row = reinterpret_cast<const std::uint8_t*>(
                        &after[std::size_t{ty * kTile + y} * kWidth + tx * kTile]);
                    packed.insert(packed.end(), row, row + std::size_t{w} * 4);
                }
            }
        }
        changed.push_back(std::move(packed));
    }
    return changed;
}

std::vector<std::uint8_t> Bytes(const Picture& picture) {
    std::vector<std::uint8_t> bytes(picture.size() * 4);
    std::memcpy(bytes.data(), picture.data(), bytes.size());
    return bytes;
}

void BM_TilePlaneEncoder(benchmark::State& state) {
    const int sequence = static_cast<int>(state.range(0));
    const std::vector<Picture>& frames = SequenceFrames(sequence);
    auto session =
        std::make_unique<HostCaptureSession>(std::make_shared<vorlyn::platform::ScriptedScreenCaptureBackend>());
    session->PrepareFreshViewerSession();
    session->Configuration().SetCanvas(kWidth, kHeight);
    session->ResizeBuffersForCurrentResolution();
    vorlyn::FrameHeader header;
    std::vector<std::uint8_t> payload;
    std::uint64_t serial = 0;
    std::vector<std::uint8_t> bytes = Bytes(frames.front());
    session->IngestAppleTilePixels(bytes, 1, ++serial);
    session->EncodeLatestReadyFrame(header, payload);  // the keyframe

    std::size_t frame = 1;  // frame i follows frame i - 1, the last wraps to the first
    std::uint64_t wireBytes = 0;
    std::uint64_t encoded = 0;
    for (auto _ : state) {
        // Unpacking and ingesting are kept off the clock, so the time is that of
        // EncodeLatestReadyFrame.
        state.PauseTiming();
        bytes = Bytes(frames[frame++ % frames.size()]);
        ++serial;
        session->IngestAppleTilePixels(bytes, serial * 1000, serial);
        state.ResumeTiming();
        // A call that returns false adds no bytes but still counts as a frame, so the average is
        // per frame offered, not per frame encoded.
        if (session->EncodeLatestReadyFrame(header, payload)) {
            wireBytes += header.compressedSize;
        }
        ++encoded;
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(wireBytes) / std::max<std::uint64_t>(encoded, 1));
    state.SetLabel(kSequenceNames[sequence]);
}

// Compresses each frame's changed tiles with `compress` (raw -> out, returns the size or 0 on failure).
template <typename Compress>
void RunChangedTilesBaseline(benchmark::State& state, Compress compress) {
    const int sequence = static_cast<int>(state.range(0));
    const auto& changed = ChangedTiles(sequence);
    std::vector<std::uint8_t> out;
    std::size_t frame = 1;
    std::uint64_t wireBytes = 0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t>& raw = changed[frame++ % changed.size()];
        const std::size_t size = compress(raw, out);
        // A failed compression is charged at the raw size, as if the tiles had gone out
        // uncompressed.
        wireBytes += size > 0 ? size : raw.size();
        ++frames;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(wireBytes) / std::max<std::uint64_t>(frames, 1));
    state.SetLabel(kSequenceNames[sequence]);
}

void BM_ChangedTilesZstd1(benchmark::State& state) {
    RunChangedTilesBaseline(state, [](const std::vector<std::uint8_t>& raw, std::vector<std::uint8_t>& out) {
        // The bound is the largest size zstd can need, so the output cannot run out of room.
        // Errors come back as huge size_t values and are mapped to 0 before they can reach the
        // sum.
        out.resize(ZSTD_compressBound(raw.size()));
        const std::size_t size = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 1);
        return ZSTD_isError(size) ? std::size_t{0} : size;
    });
}

void BM_ChangedTilesLz4(benchmark::State& state) {
    RunChangedTilesBaseline(state, [](const std::vector<std::uint8_t>& raw, std::vector<std::uint8_t>& out) {
        out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
        // Empty input skips LZ4 and gives 0; the caller then adds raw.size(), which is 0 too.
        const int size = raw.empty() ? 0
                                     : LZ4_compress_default(reinterpret_cast<const char*>(raw.data()),
                                                            reinterpret_cast<char*>(out.data()),
                                                            static_cast<int>(raw.size()), static_cast<int>(out.size()));
        return size > 0 ? static_cast<std::size_t>(size) : std::size_t{0};
    });
}

void Sequences(benchmark::internal::Benchmark* bench) {
    // Registers one run per sequence, 0 to 5, which the benchmarks read back as state.range(0).
    for (int sequence = kTyping; sequence <= kFullScreen; ++sequence) {
        bench->Arg(sequence);
    }
    bench->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_TilePlaneEncoder)->Apply(Sequences);
BENCHMARK(BM_ChangedTilesZstd1)->Apply(Sequences);
BENCHMARK(BM_ChangedTilesLz4)->Apply(Sequences);

}  // namespace
