#include "platform/ui/draw/image.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QImage>

#include "platform/ui/draw/offscreen_surface.h"
#include "platform/ui/draw/shapes.h"
#include "tests/platform/ui/draw/gui_app.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::platform::ui {
namespace {

constexpr Color kGreen{0, 200, 0, 1.0};

class ImageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureGuiApplication(); }

    const test::TempDir dir_;
};

TEST_F(ImageTest, SavedPngLoadsBackWithItsPixels) {
    OffscreenSurface surface(12, 8);
    FillRect(surface.Context(), RectF{0, 0, 6, 8}, kGreen);
    const auto file = dir_.path() / "half.png";
    ASSERT_TRUE(surface.SavePng(file));

    const std::optional<Image> image = Image::Load(file);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->Width(), 12);
    EXPECT_EQ(image->Height(), 8);

    OffscreenSurface copy(12, 8);
    DrawImage(copy.Context(), *image, RectF{0, 0, 12, 8});
    EXPECT_EQ(copy.PixelAt(2, 2), kGreen);
    EXPECT_EQ(copy.PixelAt(9, 2).alpha, 0.0);
}

TEST_F(ImageTest, OpacityScalesTheImage) {
    OffscreenSurface source(4, 4);
    FillRect(source.Context(), RectF{0, 0, 4, 4}, kGreen);
    OffscreenSurface target(8, 8);
    DrawImage(target.Context(), source.Snapshot(), RectF{0, 0, 8, 8}, 0.4);
    EXPECT_NEAR(target.PixelAt(4, 4).alpha, 0.4, 0.01);
    EXPECT_NEAR(target.PixelAt(4, 4).green, 200, 2);
    DrawImage(target.Context(), source.Snapshot(), RectF{0, 0, 8, 8}, 0.0);
    EXPECT_NEAR(target.PixelAt(4, 4).alpha, 0.4, 0.01);
}

TEST_F(ImageTest, JpegLoads) {
    OffscreenSurface surface(16, 16);
    FillRect(surface.Context(), RectF{0, 0, 16, 16}, kGreen);
    const auto file = dir_.path() / "photo.jpg";
    ASSERT_TRUE(surface.Snapshot().Pixels().save(QString::fromStdString(file.string()), "JPEG"));
    const std::optional<Image> image = Image::Load(file);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->Width(), 16);
}

TEST_F(ImageTest, RefusesMissingBrokenAndOversizedFiles) {
    std::ofstream(dir_.path() / "broken.png") << "\x89PNG\r\n\x1a\n but nothing after";
    // A real image one pixel wider than allowed: refused from its header.
    QImage wide(Image::kMaxSide + 1, 1, QImage::Format_RGB32);
    wide.fill(Qt::white);
    ASSERT_TRUE(wide.save(QString::fromStdString((dir_.path() / "huge.png").string()), "PNG"));

    EXPECT_FALSE(Image::Load(dir_.path() / "missing.png").has_value());
    EXPECT_FALSE(Image::Load(dir_.path() / "broken.png").has_value());
    EXPECT_FALSE(Image::Load(dir_.path() / "huge.png").has_value());
    EXPECT_FALSE(Image::Load(dir_.path()).has_value());
}

TEST_F(ImageTest, SurfaceReadsOutsideAsTransparent) {
    OffscreenSurface surface(4, 4);
    FillRect(surface.Context(), RectF{0, 0, 4, 4}, kGreen);
    EXPECT_EQ(surface.PixelAt(-1, 0).alpha, 0.0);
    EXPECT_EQ(surface.PixelAt(4, 0).alpha, 0.0);
    EXPECT_FALSE(surface.SavePng(dir_.path() / "no-such-folder" / "x.png"));
}

}  // namespace
}  // namespace vorlyn::platform::ui
