// The pointer drawn into shared pictures: premultiplied blending, the hot spot, scaling and clipping at the
// picture's edges (the picture buffers are exactly sized, so a stray write is caught).

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "calls/share/pointer_overlay.h"

namespace vorlyn::share {
namespace {

constexpr int kWidth = 8;
constexpr int kHeight = 6;
constexpr std::uint8_t kGrey = 100;

std::vector<std::uint8_t> GreyPicture() { return std::vector<std::uint8_t>(kWidth * kHeight * 4, kGrey); }

const std::uint8_t* At(const std::vector<std::uint8_t>& picture, int x, int y) {
    return &picture[(static_cast<std::size_t>(y) * kWidth + x) * 4];
}

// A 2 x 2 pointer, hot spot at its top left: opaque white, opaque black, half-transparent red, fully transparent.
platform::CursorImage TwoByTwo() {
    return platform::CursorImage{.width = 2,
                                 .height = 2,
                                 .hotX = 0,
                                 .hotY = 0,
                                 .pixels = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 128, 128, 0, 0, 0, 0}};
}

TEST(PointerOverlayTest, BlendsPremultipliedPixelsAtTheHotSpot) {
    PointerOverlay overlay;
    overlay.SetImage(TwoByTwo(), 1.0, 1.0);
    std::vector<std::uint8_t> picture = GreyPicture();
    overlay.Draw(picture.data(), kWidth * 4, kWidth, kHeight, 3, 2);

    EXPECT_EQ(At(picture, 3, 2)[0], 255);  // white
    EXPECT_EQ(At(picture, 4, 2)[2], 0);    // black
    // Red at half coverage: 128 + 100 * 127 / 255 in red, 100 * 127 / 255 in blue and green.
    EXPECT_EQ(At(picture, 3, 3)[2], 128 + 50);
    EXPECT_EQ(At(picture, 3, 3)[0], 50);
    EXPECT_EQ(At(picture, 4, 3)[1], kGrey);  // transparent leaves the picture
    EXPECT_EQ(At(picture, 2, 2)[0], kGrey);  // outside the pointer
    EXPECT_EQ(At(picture, 5, 2)[0], kGrey);
}

TEST(PointerOverlayTest, ClipsAtEveryEdge) {
    struct Case {
        int x, y;
        bool overlaps;
        int changedBytes;  // blue, green and red of each pixel changed; alpha is never written
    };
    const Case cases[] = {
        {-1, -1, true, 0},                   // only the transparent corner is on the picture
        {-1, 0, true, 3},                    // the white and red column is off the left edge: black shows
        {0, -1, true, 3},                    // the top row is off: half-transparent red shows
        {kWidth - 1, kHeight - 1, true, 3},  // only white, in the last pixel
        {-2, 0, false, 0},
        {kWidth, 0, false, 0},
        {0, kHeight, false, 0},
        {-100000, 100000, false, 0},
    };
    PointerOverlay overlay;
    overlay.SetImage(TwoByTwo(), 1.0, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pointer at " << c.x << "," << c.y);
        EXPECT_EQ(overlay.Overlaps(kWidth, kHeight, c.x, c.y), c.overlaps);
        std::vector<std::uint8_t> picture = GreyPicture();
        overlay.Draw(picture.data(), kWidth * 4, kWidth, kHeight, c.x, c.y);
        int changed = 0;
        for (std::uint8_t byte : picture) changed += byte != kGrey;
        EXPECT_EQ(changed, c.changedBytes);
    }
}

TEST(PointerOverlayTest, ScalesTheImageAndItsHotSpot) {
    // 4 x 4, hot spot at (2, 2): an opaque white quarter at the bottom right, transparent elsewhere.
    platform::CursorImage image{.width = 4, .height = 4, .hotX = 2, .hotY = 2, .pixels = std::vector<std::uint8_t>(64)};
    for (int y = 2; y < 4; ++y) {
        for (int x = 2; x < 4; ++x) std::fill_n(&image.pixels[(y * 4 + x) * 4], 4, 255);
    }
    PointerOverlay overlay;
    overlay.SetImage(image, 0.5, 0.5);  // 2 x 2, hot spot (1, 1): the white quarter is the one pixel at the hot spot
    std::vector<std::uint8_t> picture = GreyPicture();
    overlay.Draw(picture.data(), kWidth * 4, kWidth, kHeight, 4, 3);
    EXPECT_EQ(At(picture, 4, 3)[0], 255);
    EXPECT_EQ(At(picture, 3, 2)[0], kGrey);
    EXPECT_EQ(At(picture, 5, 3)[0], kGrey);
}

TEST(PointerOverlayTest, RefusesImagesThatDoNotAddUp) {
    const auto tooFewPixels = platform::CursorImage{.width = 4, .height = 4, .hotX = 0, .hotY = 0, .pixels = {1, 2}};
    PointerOverlay overlay;
    overlay.SetImage(TwoByTwo(), 1.0, 1.0);
    overlay.SetImage(tooFewPixels, 1.0, 1.0);
    EXPECT_TRUE(overlay.Empty());
    overlay.SetImage(TwoByTwo(), 0.0, 1.0);
    EXPECT_TRUE(overlay.Empty());
    EXPECT_FALSE(overlay.Overlaps(kWidth, kHeight, 1, 1));
}

}  // namespace
}  // namespace vorlyn::share
