#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <libyuv/scale_argb.h>

#include "calls/share/pointer_overlay.h"
#include "calls/share/share_encoder.h"
#include "platform/pixel_buffer.h"

namespace {

constexpr std::uint32_t kDisplayWidth = 2560;
constexpr std::uint32_t kDisplayHeight = 1440;
constexpr std::uint32_t kShareWidth = 1280;
constexpr std::uint32_t kShareHeight = 720;
constexpr std::uint32_t kPictures = 10;  // one second at the share's rate, replayed in a loop

// A desktop-like picture: flat panels, gradients and a band of text-like detail that moves with `frame`.
vorlyn::platform::PixelBufferRef SharePicture(std::uint32_t width, std::uint32_t height, std::uint32_t frame) {
    vorlyn::platform::PixelBufferRef picture = vorlyn::platform::MakePixelBuffer(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = picture->Row(y);
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = row + std::size_t{x} * 4;
            const bool text = (y / 16 + frame) % 6 == 0 && ((x * 7 + y * 13 + frame * 31) % 11) < 4;
            pixel[0] = text ? 20 : static_cast<std::uint8_t>(180 + x * 60 / width);
            pixel[1] = text ? 20 : static_cast<std::uint8_t>(170 + y * 60 / height);
            pixel[2] = text ? 20 : static_cast<std::uint8_t>((x / 320 + frame) % 2 == 0 ? 230 : 120);
            pixel[3] = 255;
        }
    }
    return picture;
}

vorlyn::platform::CursorImage Arrow() {
    vorlyn::platform::CursorImage image{.width = 32, .height = 32, .hotX = 0, .hotY = 0, .pixels = {}};
    image.pixels.resize(32 * 32 * 4);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x <= y && x < 20; ++x) {
            const std::uint8_t shade = x == 0 || x == y ? 0 : 255;
            std::uint8_t* pixel = &image.pixels[(y * 32 + x) * 4];
            pixel[0] = pixel[1] = pixel[2] = shade;
            pixel[3] = 255;
        }
    }
    return image;
}

// Baseline: the capture's own copy of one 1280 x 720 BGRA picture into a buffer of its pool.
void BM_ShareCaptureCopyOnePicture(benchmark::State& state) {
    const auto picture = SharePicture(kShareWidth, kShareHeight, 0);
    const auto pooled = vorlyn::platform::MakePixelBuffer(kShareWidth, kShareHeight);
    const std::size_t bytes = std::size_t{kShareWidth} * kShareHeight * 4;
    for (auto _ : state) {
        std::memcpy(pooled->data, picture->data, bytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ShareCaptureCopyOnePicture)->Unit(benchmark::kMillisecond);

// The capture's scaling of a 2560 x 1440 display to the share's 1280 x 720, bilinear.
void BM_ShareCaptureScaleFrom1440p(benchmark::State& state) {
    const auto display = SharePicture(kDisplayWidth, kDisplayHeight, 0);
    const auto scaled = vorlyn::platform::MakePixelBuffer(kShareWidth, kShareHeight);
    for (auto _ : state) {
        libyuv::ARGBScale(display->data, static_cast<int>(display->bytesPerRow), kDisplayWidth, kDisplayHeight,
                          scaled->data, static_cast<int>(scaled->bytesPerRow), kShareWidth, kShareHeight,
                          libyuv::kFilterBilinear);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ShareCaptureScaleFrom1440p)->Unit(benchmark::kMillisecond);

// The sharer's own work per picture: the pointer drawn into a copy of a changing 1280 x 720 picture and the VP8
// encode, a keyframe every 20th as in a share.
void BM_ShareOnePicture(benchmark::State& state) {
    std::vector<vorlyn::platform::PixelBufferRef> pictures;
    for (std::uint32_t i = 0; i < kPictures; ++i) pictures.push_back(SharePicture(kShareWidth, kShareHeight, i));
    vorlyn::share::PointerOverlay pointer;
    pointer.SetImage(Arrow(), 0.5, 0.5);
    vorlyn::share::ShareEncoder encoder;
    if (!encoder.Fit(kShareWidth, kShareHeight)) {
        state.SkipWithError("the encoder does not open");
        return;
    }
    std::uint64_t bytes = 0;
    std::uint32_t index = 0;
    for (auto _ : state) {
        const vorlyn::share::PointerPlacement placement{&pointer, static_cast<int>(100 + index % 600),
                                                        static_cast<int>(80 + index % 400)};
        const auto frame = encoder.Encode(*pictures[index % kPictures], index % 20 == 0, placement);
        if (!frame) {
            state.SkipWithError("an encode failed");
            break;
        }
        bytes += frame->size;
        ++index;
    }
    state.counters["bytes_per_picture"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    state.counters["picture_interval_ms"] = 100;
}
BENCHMARK(BM_ShareOnePicture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
