/*
 * Compares the DPCM tile codec with LZ4, compressing and decompressing one shared set of 32x32
 * BGRA tiles. The set is built once, on first use, so every result refers to the same pixels. The
 * encoding benchmarks compress the whole set per iteration into one reused buffer; the decoding
 * ones compress it beforehand and time only the way back. Both directions report their rate in raw
 * pixel bytes, which makes them directly comparable.
 */
#include <array>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <lz4.h>

#include "host/capture/codec/dpcm_codec.h"

namespace {

using vorlyn::codec::DpcmCodec;

constexpr int kSide = 32;
constexpr int kStride = kSide * 4;
// 128 bytes per row times 32 rows is 4096 bytes a tile, so one pass over the 64 tiles handles
// 262,144 bytes.
constexpr std::size_t kTileBytes = static_cast<std::size_t>(kStride) * kSide;
constexpr int kTileCount = 64;
// Twice a raw tile, because noisy input can grow when compressed. LZ4's bound for 4096 bytes is
// 4096 + 16 + 16 = 4128, so its calls always have enough room.
constexpr std::size_t kOutputCapacity = 8192;

using Tile = std::array<std::uint8_t, kTileBytes>;

// Screen-like 32x32 BGRA tiles: smooth gradients, flat panels with text-like strokes, and photo-like noise.
const std::vector<Tile>& Tiles() {
    static const std::vector<Tile> tiles = [] {
        std::vector<Tile> out(kTileCount);
        // A fixed seed gives the same noise in every run, which keeps sizes and ratios comparable
        // between runs.
        std::mt19937 rng(42);
        for (int t = 0; t < kTileCount; ++t) {
            // The kinds take turns: of 64 tiles, 22 are gradients, 21 panels and 21 noise.
            const int kind = t % 3;
            for (int y = 0; y < kSide; ++y) {
                for (int x = 0; x < kSide; ++x) {
                    std::uint8_t* pixel = out[t].data() + y * kStride + x * 4;
                    for (int c = 0; c < 3; ++c) {
                        int value = 0;
                        // The tile index shifts the gradient so that tiles differ. The mask wraps
                        // large sums: x = 31, y = 31, c = 2, t = 63 gives 298, stored as 42.
                        if (kind == 0) value = (x * 3 + y * 2 + c * 40 + t) & 0xFF;
                        // Dark strokes fall on every seventh column, shifted by the tile index,
                        // and on rows 3, 14 and 25; the panel behind them is 235, 225 and 215 in
                        // the three channels.
                        if (kind == 1) value = ((x + t) % 7 == 0 || y % 11 == 3) ? 20 : 235 - c * 10;
                        // Each channel draws its own random number. The largest sum is 96 + 31 +
                        // 31 + 23 = 181, so the mask never cuts anything here.
                        if (kind == 2) value = (96 + x + y + static_cast<int>(rng() % 24)) & 0xFF;
                        pixel[c] = static_cast<std::uint8_t>(value);
                    }
                    pixel[3] = 255;
                }
            }
        }
        return out;
    }();
    return tiles;
}

std::vector<std::vector<std::uint8_t>> EncodeAll(std::uint8_t shift) {
    std::vector<std::vector<std::uint8_t>> encoded;
    for (const Tile& tile : Tiles()) {
        std::vector<std::uint8_t> out(kOutputCapacity);
        // Cut to the returned length, since the decoder and the ratio both take the vector's size
        // as the compressed size.
        out.resize(DpcmCodec::EncodeTile(tile.data(), kSide, kSide, kStride, shift, out.data(), out.size()));
        encoded.push_back(std::move(out));
    }
    return encoded;
}

// Expects the compressed size of a single pass over the tiles, not of all iterations: 65,536 bytes
// against 262,144 raw gives a ratio of 4.
void ReportRates(benchmark::State& state, std::size_t compressed_bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTileCount * kTileBytes));
    state.counters["ratio"] = static_cast<double>(kTileCount * kTileBytes) / static_cast<double>(compressed_bytes);
}

void BM_DpcmEncode32x32(benchmark::State& state) {
    const auto shift = static_cast<std::uint8_t>(state.range(0));
    std::vector<std::uint8_t> out(kOutputCapacity);
    std::size_t total = 0;
    for (auto _ : state) {
        // Starts again in each iteration so that the total ends as one pass; a running sum would
        // make the ratio shrink as iterations grow.
        total = 0;
        for (const Tile& tile : Tiles()) {
            total += DpcmCodec::EncodeTile(tile.data(), kSide, kSide, kStride, shift, out.data(), out.size());
        }
        benchmark::DoNotOptimize(out.data());
    }
    ReportRates(state, total);
}
BENCHMARK(BM_DpcmEncode32x32)->Arg(0)->Arg(2);

void BM_DpcmDecode32x32(benchmark::State& state) {
    const auto shift = static_cast<std::uint8_t>(state.range(0));
    // Encoded with the same shift that is handed to the decoder below, and before the loop, so
    // encoding is not timed.
    const std::vector<std::vector<std::uint8_t>> encoded = EncodeAll(shift);
    std::size_t total = 0;
    for (const auto& tile : encoded) total += tile.size();
    Tile picture{};
    for (auto _ : state) {
        for (const auto& tile : encoded) {
            const bool ok =
                DpcmCodec::DecodeTile(tile.data(), tile.size(), kSide, kSide, shift, picture.data(), kStride);
            benchmark::DoNotOptimize(ok);
        }
        // Makes the compiler treat the decoded pixels as read, so the writes to the reused picture
        // must be kept.
        benchmark::ClobberMemory();
    }
    ReportRates(state, total);
}
BENCHMARK(BM_DpcmDecode32x32)->Arg(0)->Arg(2);

// Baseline: LZ4 alone on the same raw BGRA tiles.
void BM_Lz4Compress32x32Raw(benchmark::State& state) {
    std::vector<char> out(kOutputCapacity);
    std::size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const Tile& tile : Tiles()) {
            total += static_cast<std::size_t>(LZ4_compress_default(reinterpret_cast<const char*>(tile.data()),
                                                                   out.data(), kTileBytes, kOutputCapacity));
        }
        benchmark::DoNotOptimize(out.data());
    }
    ReportRates(state, total);
}
BENCHMARK(BM_Lz4Compress32x32Raw);

void BM_Lz4Decompress32x32Raw(benchmark::State& state) {
    std::vector<std::vector<char>> blocks;
    std::size_t total = 0;
    for (const Tile& tile : Tiles()) {
        std::vector<char> block(kOutputCapacity);
        // Trimmed to the compressed length, because LZ4_decompress_safe needs the exact block size
        // as its input length.
        block.resize(static_cast<std::size_t>(LZ4_compress_default(reinterpret_cast<const char*>(tile.data()),
                                                                   block.data(), kTileBytes, kOutputCapacity)));
        total += block.size();
        blocks.push_back(std::move(block));
    }
    Tile picture{};
    for (auto _ : state) {
        for (const std::vector<char>& block : blocks) {
            // Returns the decoded length, or a negative number for a malformed block; the last
            // argument keeps writes within the picture.
            const int size = LZ4_decompress_safe(block.data(), reinterpret_cast<char*>(picture.data()),
                                                 static_cast<int>(block.size()), kTileBytes);
            benchmark::DoNotOptimize(size);
        }
        benchmark::ClobberMemory();
    }
    ReportRates(state, total);
}
BENCHMARK(BM_Lz4Decompress32x32Raw);

}  // namespace
