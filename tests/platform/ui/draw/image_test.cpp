/*
 * Checks how pictures are loaded, built from raw pixels and drawn, and which inputs are refused.
 * The tests paint on an offscreen surface, pass the result through a file, a snapshot or a pixel
 * buffer, draw it on a second surface and read single pixels back. Qt's GUI application has to
 * exist before any of this, so the fixture creates it for the suite. Files go into a temporary
 * folder that each test gets for itself.
 */
#include "platform/ui/draw/image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <vector>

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
    // Only the left half is painted, so the file must carry both full colour and full
    // transparency.
    FillRect(surface.Context(), RectF{0, 0, 6, 8}, kGreen);
    const auto file = dir_.path() / "half.png";
    ASSERT_TRUE(surface.SavePng(file));

    const std::optional<Image> image = Image::Load(file);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->Width(), 12);
    EXPECT_EQ(image->Height(), 8);

    // Drawn at its own size on a clear surface, the image shows its pixels unchanged: (2, 2) is in
    // the painted half, (9, 2) in the clear one.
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
    // The colour reads back near 200 and not 80, so PixelAt gives it without the opacity
    // multiplied in. The tolerance covers rounding.
    EXPECT_NEAR(target.PixelAt(4, 4).green, 200, 2);
    // Opacity zero must leave the target as the first drawing made it.
    DrawImage(target.Context(), source.Snapshot(), RectF{0, 0, 8, 8}, 0.0);
    EXPECT_NEAR(target.PixelAt(4, 4).alpha, 0.4, 0.01);
}

// A 4 x 4 picture in quadrants (red, green over blue, white), scaled into a placement that reaches past a rounded
// area: each colour lands in its quarter, and the area's rounded corner and what lies beyond the area stay clear.
TEST_F(ImageTest, PicturesScaleIntoARoundedAreaWhetherCopiedOrBorrowed) {
    std::vector<std::uint8_t> bgra(4 * 4 * 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const Color c = y < 2 ? (x < 2 ? Color{255, 0, 0} : Color{0, 255, 0})
                                  : (x < 2 ? Color{0, 0, 255} : Color{255, 255, 255});
            std::uint8_t* p = &bgra[std::size_t(y * 4 + x) * 4];
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
            p[3] = 0;  // ignored, not transparency
        }
    }
    const std::optional<Image> copied = Image::FromBgra(bgra.data(), 4, 4);
    ASSERT_TRUE(copied);
    EXPECT_FALSE(Image::FromBgra(nullptr, 4, 4));
    EXPECT_FALSE(Image::FromBgra(bgra.data(), 0, 4));
    // The buffer is far smaller than the size claimed here, so the refusal has to come before any
    // pixel is read.
    EXPECT_FALSE(Image::FromBgra(bgra.data(), 4, Image::kMaxSide + 1));

    const RectF area{4, 4, 40, 40};
    // Four source pixels over 60 by 40 make blocks of 15 by 10. The colours therefore meet at x =
    // 4 + 30 = 34 and y = 4 + 20 = 24, while the area ends at x = 44.
    const RectF placement{4, 4, 60, 40};  // wider than the area: its right part is cut off
    const struct {
        const char* name;
        std::function<void(DrawingContext&)> draw;
    } cases[] = {
        {"copied", [&](DrawingContext& context) { DrawImage(context, *copied, placement, area, 10); }},
        {"borrowed",
         [&](DrawingContext& context) { DrawBgraPixels(context, {bgra.data(), 4, 4}, placement, area, 10); }},
    };
    // Both ways of drawing must pass the same checks: one uses an Image made earlier, the other
    // reads the buffer directly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OffscreenSurface surface(70, 50);
        c.draw(surface.Context());
        // The four points lie well away from the borders at 34 and 24, where smooth scaling mixes
        // neighbouring colours.
        EXPECT_EQ(surface.PixelAt(15, 16), (Color{255, 0, 0}));
        EXPECT_EQ(surface.PixelAt(43, 16), (Color{0, 255, 0}));
        EXPECT_EQ(surface.PixelAt(15, 32), (Color{0, 0, 255}));
        EXPECT_EQ(surface.PixelAt(43, 32), (Color{255, 255, 255}));
        EXPECT_EQ(surface.PixelAt(4, 4).alpha, 0.0);    // the rounded corner
        EXPECT_EQ(surface.PixelAt(50, 20).alpha, 0.0);  // the placement beyond the area
    }

    // Enlarged without blending, a pixel's block keeps its colour up to its neighbour's.
    OffscreenSurface sharp(70, 50);
    // Columns 33 and 35 lie on either side of the border at 34, close enough that blending would
    // mix red and green in them.
    DrawBgraPixels(sharp.Context(), {bgra.data(), 4, 4}, placement, placement, 0, Scaling::Nearest);
    EXPECT_EQ(sharp.PixelAt(33, 10), (Color{255, 0, 0}));
    EXPECT_EQ(sharp.PixelAt(35, 10), (Color{0, 255, 0}));
}

TEST_F(ImageTest, JpegLoads) {
    OffscreenSurface surface(16, 16);
    FillRect(surface.Context(), RectF{0, 0, 16, 16}, kGreen);
    const auto file = dir_.path() / "photo.jpg";
    // JPEG is lossy, so the test checks the loaded width and no colours.
    ASSERT_TRUE(surface.Snapshot().Pixels().save(QString::fromStdString(file.string()), "JPEG"));
    const std::optional<Image> image = Image::Load(file);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->Width(), 16);
}

TEST_F(ImageTest, RefusesMissingBrokenAndOversizedFiles) {
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // Load reads them. They start with the PNG signature but hold no valid header.
    std::ofstream(dir_.path() / "broken.png") << "\x89PNG\r\n\x1a\n but nothing after";
    // A real image one pixel wider than allowed: refused from its header.
    QImage wide(Image::kMaxSide + 1, 1, QImage::Format_RGB32);
    wide.fill(Qt::white);
    ASSERT_TRUE(wide.save(QString::fromStdString((dir_.path() / "huge.png").string()), "PNG"));

    EXPECT_FALSE(Image::Load(dir_.path() / "missing.png").has_value());
    EXPECT_FALSE(Image::Load(dir_.path() / "broken.png").has_value());
    EXPECT_FALSE(Image::Load(dir_.path() / "huge.png").has_value());
    // The folder itself exists but is no image file.
    EXPECT_FALSE(Image::Load(dir_.path()).has_value());
}

TEST_F(ImageTest, SurfaceReadsOutsideAsTransparent) {
    OffscreenSurface surface(4, 4);
    FillRect(surface.Context(), RectF{0, 0, 4, 4}, kGreen);
    // Valid columns are 0 to 3, so -1 and 4 are the first ones outside on either side.
    EXPECT_EQ(surface.PixelAt(-1, 0).alpha, 0.0);
    EXPECT_EQ(surface.PixelAt(4, 0).alpha, 0.0);
    // Saving reports failure when the folder is missing.
    EXPECT_FALSE(surface.SavePng(dir_.path() / "no-such-folder" / "x.png"));
}

}  // namespace
}  // namespace vorlyn::platform::ui
