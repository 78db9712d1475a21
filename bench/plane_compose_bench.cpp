#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/capture/codec/tile_pixels.h"
#include "platform/pixel_buffer.h"
#include "viewer/render/opaque_copy.h"
#include "viewer/render/plane_compositor.h"

namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight;
constexpr std::uint32_t kTilesPerRow = (kWidth + 31) / 32;
constexpr std::uint32_t kTileRows = (kHeight + 31) / 32;

std::vector<std::uint32_t> Noise(std::uint32_t seed) {
    std::vector<std::uint32_t> pixels(kPixels);
    std::mt19937 random{seed};
    for (auto& pixel : pixels) pixel = static_cast<std::uint32_t>(random());
    return pixels;
}

// Half the tiles from each plane, as a checkerboard: every run of one plane is a single tile, the most switches.
std::vector<std::uint8_t> Checkerboard() {
    std::vector<std::uint8_t> mask(std::size_t{kTilesPerRow} * kTileRows);
    for (std::uint32_t row = 0; row < kTileRows; ++row) {
        for (std::uint32_t column = 0; column < kTilesPerRow; ++column) {
            mask[std::size_t{row} * kTilesPerRow + column] = (row + column) % 2;
        }
    }
    return mask;
}

// A full 1920 x 1080 composition through the compositor, output buffer released each time so it is reused.
void ComposeHalfTiles(benchmark::State& state, vorlyn::render::PixelRunCopy copy, bool available) {
    if (!available) {
        state.SkipWithError("not supported on this processor");
        return;
    }
    const std::vector<std::uint32_t> exact = Noise(1);
    vorlyn::platform::PixelBufferRef video = vorlyn::platform::MakePixelBuffer(kWidth, kHeight);
    const std::vector<std::uint32_t> videoPixels = Noise(2);
    std::memcpy(video->data, videoPixels.data(), kPixels * 4);
    const std::vector<std::uint8_t> mask = Checkerboard();

    vorlyn::MacPlaneCompositor compositor(copy);
    compositor.UploadExact(kWidth, kHeight, exact.data(), 0, 0, kWidth, kHeight);
    compositor.SetVideo(video);
    for (auto _ : state) {
        vorlyn::ComposedSurface surface = compositor.Compose(kWidth, kHeight, mask, true);
        benchmark::DoNotOptimize(surface->data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPixels * 4);
}

// The same number of bytes copied in one piece: the floor the composition is measured against.
void BM_MemcpyPicture(benchmark::State& state) {
    const std::vector<std::uint32_t> source = Noise(1);
    std::vector<std::uint32_t> destination(kPixels);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), kPixels * 4);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPixels * 4);
}
BENCHMARK(BM_MemcpyPicture);

void BM_ComposeHalfTilesPortable(benchmark::State& state) {
    ComposeHalfTiles(state, vorlyn::render::CopyOpaquePortable, true);
}
BENCHMARK(BM_ComposeHalfTilesPortable);

void BM_ComposeHalfTilesSse2(benchmark::State& state) {
    ComposeHalfTiles(state, vorlyn::render::CopyOpaqueSse2, true);
}
BENCHMARK(BM_ComposeHalfTilesSse2);

void BM_ComposeHalfTilesAvx2(benchmark::State& state) {
    ComposeHalfTiles(state, vorlyn::render::CopyOpaqueAvx2, vorlyn::HasAvx2Support());
}
BENCHMARK(BM_ComposeHalfTilesAvx2);

}  // namespace
