/*
 * Exercises the compositor that builds one opaque picture from an exact plane and a video plane,
 * choosing per 32 x 32 tile by a mask byte. Random pictures are composed with each copy routine
 * and compared with a slow per-pixel reference. The remaining tests start from an uploaded 80 x 40
 * exact plane and cover fallback to exact pixels, reuse of output surfaces, partial uploads,
 * refused video and permanent failure. An exact upload comes before composing, and a returned
 * surface occupies its slot until the caller releases it.
 */
#include "viewer/render/plane_compositor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/capture/codec/tile_pixels.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using Pixels = std::vector<std::uint32_t>;
using Mask = std::vector<std::uint8_t>;

// The generator is passed by reference so that successive calls continue its sequence; a copy
// would give the exact and video planes identical pixels and hide a wrong choice of plane.
Pixels RandomPixels(std::size_t count, std::mt19937& random) {
    Pixels pixels(count);
    for (auto& pixel : pixels) pixel = static_cast<std::uint32_t>(random());
    return pixels;
}

// A BGRA picture whose rows are `padding` bytes longer than its pixels, as a decoder may hand them out.
platform::PixelBufferRef VideoPicture(const Pixels& pixels, std::uint32_t width, std::uint32_t height,
                                      std::size_t padding = 0) {
    const std::size_t stride = std::size_t{width} * 4 + padding;
    // Padding keeps the 0xEE fill, so code that ignores the stride picks up visibly wrong pixels.
    auto storage = std::make_shared<std::vector<std::uint8_t>>(stride * height, 0xEE);
    for (std::uint32_t row = 0; row < height; ++row) {
        std::memcpy(storage->data() + row * stride, pixels.data() + std::size_t{row} * width, std::size_t{width} * 4);
    }
    auto* buffer = new platform::PixelBuffer{width, height, stride, storage->data()};
    // The buffer only points into `storage`. The deleter holds a share of it, which keeps the
    // pixels alive until the last reference to the picture is gone.
    return platform::PixelBufferRef(buffer, [storage](platform::PixelBuffer* owned) { delete owned; });
}

// Pixel by pixel: the plane the tile's mask byte names (video past the end of the mask), alpha forced.
Pixels ReferenceComposition(std::uint32_t width, std::uint32_t height, const Pixels& exact, const Pixels* video,
                            const Mask& mask) {
    // Rounded up so that a partial tile at the right edge counts: 80 pixels give 3 tiles per row.
    // Pixel (70, 35) then lies in tile 1 * 3 + 2 = 5.
    const std::uint32_t tilesPerRow = (width + 31) / 32;
    Pixels out(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t tile = std::size_t{y / 32} * tilesPerRow + x / 32;
            // Without video every tile is exact and the mask is not consulted. With video, any
            // nonzero byte means exact.
            const bool fromExact = video == nullptr || (tile < mask.size() && mask[tile] != 0);
            const std::size_t i = std::size_t{y} * width + x;
            out[i] = (fromExact ? exact[i] : (*video)[i]) | 0xFF000000u;
        }
    }
    return out;
}

// Copies row by row through Row(), so the comparison does not depend on how far apart the
// surface's rows are.
Pixels SurfacePixels(const ComposedSurface& surface) {
    Pixels pixels(std::size_t{surface->width} * surface->height);
    for (std::uint32_t row = 0; row < surface->height; ++row) {
        std::memcpy(pixels.data() + std::size_t{row} * surface->width, surface->Row(row),
                    std::size_t{surface->width} * 4);
    }
    return pixels;
}

struct CopyForm {
    std::string name;
    render::PixelRunCopy copy;
    bool (*available)();
};

void PrintTo(const CopyForm& form, std::ostream* out) { *out << form.name; }

class ComposeEqualsReferenceTest : public testing::TestWithParam<CopyForm> {};

TEST_P(ComposeEqualsReferenceTest, OnRandomMasksAndOddSizes) {
    if (!GetParam().available()) GTEST_SKIP() << GetParam().name << " does not run on this processor";
    std::mt19937 random(17);
    // The sizes sit on and around the 32-pixel tile edge: 64 x 64 has only whole tiles, 33 x 31
    // has a second column one pixel wide, and 1 x 70 is a single column of three tiles.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1},   {31, 33}, {33, 31}, {97, 65},
                                                            {200, 47}, {64, 64}, {70, 1},  {1, 70}};
    for (const auto& [width, height] : sizes) {
        const std::size_t count = std::size_t{width} * height;
        const Pixels exact = RandomPixels(count, random);
        const Pixels video = RandomPixels(count, random);
        const std::size_t tiles = std::size_t{(width + 31) / 32} * ((height + 31) / 32);
        for (int round = 0; round < 4; ++round) {
            Mask mask(tiles);
            // About half the tiles become video: a third are set to 0 outright and a quarter of
            // the rest draw 0. The others get 1, 2 or 3, all of which must select the exact plane.
            for (auto& byte : mask) byte = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random() % 4);
            // Round 3 gives a mask one tile short: the last tile takes video.
            if (round == 3) mask.pop_back();
            MacPlaneCompositor compositor(GetParam().copy);
            ASSERT_TRUE(compositor.UploadExact(width, height, exact.data(), 0, 0, width, height));
            // The row padding grows with the round: 0, 4, 8 and 12 bytes.
            ASSERT_TRUE(compositor.SetVideo(VideoPicture(video, width, height, round * 4)));
            const ComposedSurface surface = compositor.Compose(width, height, mask, true);
            ASSERT_TRUE(surface);
            ASSERT_EQ(SurfacePixels(surface), ReferenceComposition(width, height, exact, &video, mask))
                << width << "x" << height << " round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ComposeEqualsReferenceTest,
    testing::Values(CopyForm{"Portable", render::CopyOpaquePortable, [] { return true; }},
                    CopyForm{"Sse2", render::CopyOpaqueSse2, [] { return true; }},
                    CopyForm{"Avx2", render::CopyOpaqueAvx2, HasAvx2Support}),
    [](const auto& info) { return info.param.name; });

class CompositorTest : public testing::Test {
protected:
    static constexpr std::uint32_t kWidth = 80;
    // Neither side is a multiple of 32, so the last column and row are partial tiles. The six
    // tiles are why the masks below have six entries.
    static constexpr std::uint32_t kHeight = 40;  // 3 x 2 tiles

    void SetUp() override {
        std::mt19937 random(3);
        exact = RandomPixels(std::size_t{kWidth} * kHeight, random);
        video = RandomPixels(std::size_t{kWidth} * kHeight, random);
        ASSERT_TRUE(compositor.UploadExact(kWidth, kHeight, exact.data(), 0, 0, kWidth, kHeight));
    }

    Pixels exact;
    Pixels video;
    MacPlaneCompositor compositor;
};

// The mask asks for video everywhere, yet three conditions each override it: a picture of another
// size, video switched off in the call, and no picture after ClearVideo.
TEST_F(CompositorTest, VideoOfAnotherSizeOrDisabledShowsEveryTileExact) {
    const Mask allVideo(6, 0);
    const Pixels expected = ReferenceComposition(kWidth, kHeight, exact, nullptr, allVideo);
    ASSERT_TRUE(compositor.SetVideo(VideoPicture(Pixels(64 * 32), 64, 32)));
    EXPECT_EQ(SurfacePixels(compositor.Compose(kWidth, kHeight, allVideo, true)), expected);
    ASSERT_TRUE(compositor.SetVideo(VideoPicture(video, kWidth, kHeight)));
    EXPECT_EQ(SurfacePixels(compositor.Compose(kWidth, kHeight, allVideo, false)), expected);
    compositor.ClearVideo();
    EXPECT_EQ(SurfacePixels(compositor.Compose(kWidth, kHeight, allVideo, true)), expected);
}

TEST_F(CompositorTest, FourthSurfaceWaitsUntilTheCanvasLetsOneGo) {
    const Mask mask(6, 1);
    ComposedSurface held[3];
    for (auto& surface : held) {
        surface = compositor.Compose(kWidth, kHeight, mask, false);
        ASSERT_TRUE(surface);
    }
    EXPECT_NE(held[0].get(), held[1].get());
    // With three surfaces held there is no slot left. The result is empty but the compositor has
    // not failed, so a later call can succeed.
    EXPECT_FALSE(compositor.Compose(kWidth, kHeight, mask, false));
    EXPECT_FALSE(compositor.Failed());

    // Only the address is kept, to recognize the same surface when it is handed out again; the
    // slot count then stays at three.
    const platform::PixelBuffer* released = held[1].get();
    held[1].reset();
    const ComposedSurface again = compositor.Compose(kWidth, kHeight, mask, false);
    EXPECT_EQ(again.get(), released);
    EXPECT_EQ(compositor.OutputSlots(), 3u);
}

TEST_F(CompositorTest, SizeChangeDropsTheFreeSurfacesOfTheOldSize) {
    ComposedSurface kept = compositor.Compose(kWidth, kHeight, Mask(6, 1), false);
    compositor.Compose(kWidth, kHeight, Mask(6, 1), false);  // released at once
    ASSERT_EQ(compositor.OutputSlots(), 2u);

    const Pixels small(33 * 5, 0x00000001u);
    ASSERT_TRUE(compositor.UploadExact(33, 5, small.data(), 0, 0, 33, 5));
    // 33 pixels need two tiles across and 5 rows need one, hence two mask entries.
    const ComposedSurface resized = compositor.Compose(33, 5, Mask(2, 1), false);
    ASSERT_TRUE(resized);
    EXPECT_EQ(compositor.OutputSlots(), 2u);  // the held old one and the new one
    EXPECT_EQ(SurfacePixels(resized), Pixels(33 * 5, 0xFF000001u));
    // A surface still held by its user survives the size change with its old dimensions.
    EXPECT_EQ(kept->width, kWidth);
}

TEST_F(CompositorTest, ExactUploadReplacesOnlyTheClippedRectangle) {
    Pixels changed = exact;
    for (std::uint32_t y = 30; y < kHeight; ++y) {
        for (std::uint32_t x = 70; x < kWidth; ++x) changed[std::size_t{y} * kWidth + x] = 0x11223344u;
    }
    changed[0] = 0x55555555u;  // outside the rectangle: not uploaded
    // The 50 x 50 rectangle reaches past the plane and is cut to the 10 x 10 pixels from (70, 30),
    // the same area changed above. The source pointer is to the whole picture, not to the
    // rectangle's first pixel.
    ASSERT_TRUE(compositor.UploadExact(kWidth, kHeight, changed.data(), 70, 30, 50, 50));
    // The plane still has the old first pixel, so the expected picture gets it back.
    changed[0] = exact[0];
    EXPECT_EQ(SurfacePixels(compositor.Compose(kWidth, kHeight, Mask(6, 1), false)),
              ReferenceComposition(kWidth, kHeight, changed, nullptr, {}));

    // A rectangle starting at the right edge has nothing left after clipping and is refused, as
    // are a null source and a zero width.
    EXPECT_FALSE(compositor.UploadExact(kWidth, kHeight, changed.data(), kWidth, 0, 1, 1));
    EXPECT_FALSE(compositor.UploadExact(kWidth, kHeight, nullptr, 0, 0, 1, 1));
    EXPECT_FALSE(compositor.UploadExact(0, kHeight, changed.data(), 0, 0, 1, 1));
}

TEST_F(CompositorTest, Nv12PictureIsRefusedAndThePreviousVideoKept) {
    ASSERT_TRUE(compositor.SetVideo(VideoPicture(video, kWidth, kHeight, 8)));
    // A refused picture, whether NV12 or empty, must not disturb the one already set; the read
    // below still returns it.
    EXPECT_FALSE(compositor.SetVideo(platform::MakeNv12Buffer(kWidth, kHeight)));
    EXPECT_FALSE(compositor.SetVideo(platform::PixelBufferRef{}));
    Pixels read;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ASSERT_TRUE(compositor.ReadVideo(read, width, height));
    EXPECT_EQ(read, video);  // packed, padding dropped
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    compositor.ClearVideo();
    EXPECT_FALSE(compositor.ReadVideo(read, width, height));
}

TEST_F(CompositorTest, FailureIsLoggedOnceAndEndsComposition) {
    // The capture has to exist before the upload that fails, or the message would be missed.
    test::LogCapture log;
    const Pixels row(20000, 0);
    EXPECT_FALSE(compositor.UploadExact(20000, 1, row.data(), 0, 0, 20000, 1));  // no plane that wide
    EXPECT_TRUE(compositor.Failed());
    EXPECT_FALSE(compositor.Ready());
    // These sizes worked in SetUp, so the refusal comes from the earlier failure, which is
    // permanent for this compositor.
    EXPECT_FALSE(compositor.UploadExact(kWidth, kHeight, exact.data(), 0, 0, kWidth, kHeight));
    EXPECT_FALSE(compositor.Compose(kWidth, kHeight, Mask(6, 1), false));
    const std::string text = log.Text();
    const std::string line = "[RENDERER] Metal composition failed: exact texture allocation; using CPU fallback.";
    EXPECT_NE(text.find(line), std::string::npos);
    // The search resumes behind the first message, so a second report from the two later calls
    // would be found.
    EXPECT_EQ(text.find("composition failed", text.find(line) + line.size()), std::string::npos);
}

}  // namespace
}  // namespace vorlyn
