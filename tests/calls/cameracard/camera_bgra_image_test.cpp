// The peer's picture becomes an image only within the card's bounds, and keeps its colours.
#include "calls/cameracard/camera_bgra_image.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::media {
namespace {

TEST(CopyCameraBgraImageTest, RefusesPicturesOutsideTheBounds) {
    platform::ui::test::StartOffscreenUi();
    const std::vector<std::uint8_t> pixels(std::size_t(1921) * 1081 * 4, 0x40);
    const struct {
        int width;
        int height;
        bool made;
    } cases[] = {
        {1920, 1080, true}, {1921, 1080, false}, {1920, 1081, false}, {1, 1, true},
        {0, 10, false},     {10, 0, false},      {-1, 10, false},     {10, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const std::optional<platform::ui::Image> image = CopyCameraBgraImage(pixels.data(), c.width, c.height);
        ASSERT_EQ(image.has_value(), c.made);
        if (image) {
            EXPECT_EQ(image->Width(), c.width);
            EXPECT_EQ(image->Height(), c.height);
        }
    }
    EXPECT_FALSE(CopyCameraBgraImage(nullptr, 10, 10).has_value());
}

TEST(CopyCameraBgraImageTest, ReadsBlueGreenRedAndIgnoresTheFourthByteAndTheSource) {
    platform::ui::test::StartOffscreenUi();
    // Two pixels: a red one whose fourth byte is 0 (not transparent: it is ignored), and a blue one.
    std::vector<std::uint8_t> pixels = {0x10, 0x20, 0xF0, 0x00, 0xE0, 0x30, 0x05, 0x7F};
    const std::optional<platform::ui::Image> image = CopyCameraBgraImage(pixels.data(), 2, 1);
    ASSERT_TRUE(image);
    std::fill(pixels.begin(), pixels.end(), 0);  // the image holds a copy
    const QImage& copy = image->Pixels();
    EXPECT_EQ(copy.pixelColor(0, 0), QColor(0xF0, 0x20, 0x10));
    EXPECT_EQ(copy.pixelColor(1, 0), QColor(0x05, 0x30, 0xE0));
}

}  // namespace
}  // namespace vorlyn::media
