/*
 * Checks the drawing functions for rectangles, ellipses, lines and shadows, along with clipping
 * and translation, by reading pixels back. A test draws on a fresh transparent surface through its
 * context, then looks at chosen points or at the bounds of everything drawn. The points sit just
 * inside or outside an expected edge, so a shift of a pixel or so shows up. The fixture creates
 * the Qt GUI application that painting needs.
 */
#include "platform/ui/draw/shapes.h"

#include <gtest/gtest.h>

#include "platform/ui/draw/offscreen_surface.h"
#include "tests/platform/ui/draw/gui_app.h"

namespace vorlyn::platform::ui {
namespace {

using test::FindInk;

constexpr Color kRed{255, 0, 0, 1.0};
constexpr Color kBlue{0, 0, 255, 1.0};

class ShapesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureGuiApplication(); }
};

TEST_F(ShapesTest, CopyReplacesThePixelsWhileBlendMixes) {
    OffscreenSurface surface(20, 10);
    FillRect(surface.Context(), RectF{0, 0, 20, 10}, kRed);
    // Copy stores the half-transparent blue as it is, and the red is gone. Blend lays it over
    // opaque red: 0.5 * 255 is about 128 for both red and blue, and the result stays opaque.
    const Color halfBlue{0, 0, 255, 0.5};
    FillRect(surface.Context(), RectF{0, 0, 10, 10}, halfBlue, FillMode::Copy);
    FillRect(surface.Context(), RectF{10, 0, 10, 10}, halfBlue, FillMode::Blend);

    const Color copied = surface.PixelAt(5, 5);
    EXPECT_EQ(copied.red, 0);
    EXPECT_NEAR(copied.alpha, 0.5, 0.01);
    const Color blended = surface.PixelAt(15, 5);
    EXPECT_NEAR(blended.red, 128, 2);
    EXPECT_NEAR(blended.blue, 128, 2);
    EXPECT_DOUBLE_EQ(blended.alpha, 1.0);
}

TEST_F(ShapesTest, EmptyRectanglesDrawNothing) {
    OffscreenSurface surface(20, 20);
    DrawingContext& context = surface.Context();
    // No width, no height and a negative width. All calls share one surface, so a single stray
    // pixel from any of them fails the count below.
    for (const RectF empty : {RectF{5, 5, 0, 10}, RectF{5, 5, 10, 0}, RectF{5, 5, -3, 10}}) {
        FillRect(context, empty, kRed, FillMode::Copy);
        FillRoundedRect(context, empty, 3, kRed);
        StrokeRoundedRect(context, empty, 3, kRed, 1);
        FillEllipse(context, empty, kRed);
        DrawRoundedRectShadow(context, empty, 3, kRed, 4, 0, 2);
    }
    EXPECT_EQ(FindInk(surface).count, 0);
}

TEST_F(ShapesTest, RoundedRectRadiusIsClampedToHalfTheShorterSide) {
    OffscreenSurface clamped(20, 10);
    OffscreenSurface capsule(20, 10);
    OffscreenSurface square(20, 10);
    // Half the shorter side is 10 / 2 = 5, so a radius of 50 must give the same pixels as a radius
    // of 5.
    FillRoundedRect(clamped.Context(), RectF{0, 0, 20, 10}, 50, kBlue);
    FillRoundedRect(capsule.Context(), RectF{0, 0, 20, 10}, 5, kBlue);
    FillRoundedRect(square.Context(), RectF{0, 0, 20, 10}, 0, kBlue);
    for (int y = 0; y < 10; ++y) {
        // ASSERT ends the test at the first difference instead of reporting up to 200 pixels.
        for (int x = 0; x < 20; ++x) ASSERT_EQ(clamped.PixelAt(x, y), capsule.PixelAt(x, y)) << x << "," << y;
    }
    EXPECT_EQ(capsule.PixelAt(0, 0).alpha, 0.0);   // outside the arc
    EXPECT_GT(capsule.PixelAt(0, 5).alpha, 0.0);   // the arc's leftmost point, partly covered
    EXPECT_LT(capsule.PixelAt(0, 5).alpha, 1.0);
    EXPECT_EQ(capsule.PixelAt(10, 0).alpha, 1.0);  // the straight top edge
    EXPECT_EQ(square.PixelAt(0, 0).alpha, 1.0);
}

TEST_F(ShapesTest, StrokeCentresOnTheEdges) {
    OffscreenSurface surface(20, 20);
    // The left edge at 2.5 with a width of 1 covers x 2 to 3, exactly column 2; the right edge at
    // 2.5 + 15 = 17.5 covers column 17. On whole coordinates the line would spread over two
    // half-covered columns.
    StrokeRoundedRect(surface.Context(), RectF{2.5, 2.5, 15, 15}, 0, kRed, 1);
    EXPECT_EQ(surface.PixelAt(2, 10), kRed);
    EXPECT_EQ(surface.PixelAt(17, 10), kRed);
    EXPECT_EQ(surface.PixelAt(10, 10).alpha, 0.0);
    EXPECT_EQ(surface.PixelAt(1, 10).alpha, 0.0);
}

TEST_F(ShapesTest, EllipseAndLine) {
    OffscreenSurface surface(40, 20);
    FillEllipse(surface.Context(), RectF{0, 0, 20, 20}, kRed);
    // A width of 2 around y = 10 fills rows 9 and 10 completely.
    StrokeLine(surface.Context(), 25, 10, 35, 10, kBlue, 2);
    EXPECT_EQ(surface.PixelAt(10, 10), kRed);
    EXPECT_EQ(surface.PixelAt(1, 1).alpha, 0.0);
    EXPECT_EQ(surface.PixelAt(30, 9), kBlue);
    EXPECT_EQ(surface.PixelAt(30, 10), kBlue);
    EXPECT_EQ(surface.PixelAt(30, 12).alpha, 0.0);
    EXPECT_EQ(surface.PixelAt(36, 10).alpha, 0.0);  // flat caps end at the end points
}

TEST_F(ShapesTest, ClipTranslationAndRestore) {
    OffscreenSurface surface(30, 30);
    DrawingContext& context = surface.Context();
    {
        // Restores the context at the closing brace, which ends both the translation and the clip.
        ScopedGraphicsState state(context);
        context.Translate(10, 10);
        // The clip is set after the translation and so is in moved coordinates: it spans 10 to 15
        // on the surface and cuts the larger fill to 5 by 5 pixels.
        context.ClipToRect(RectF{0, 0, 5, 5});
        FillRect(context, RectF{0, 0, 20, 20}, kRed);
    }
    FillRect(context, RectF{0, 0, 2, 2}, kBlue);
    // The search starts at 5, which leaves out the blue square in the corner.
    const test::InkBounds red = FindInk(surface, 5, 5, 30, 30);
    EXPECT_EQ(red.left, 10);
    EXPECT_EQ(red.top, 10);
    EXPECT_EQ(red.right, 15);
    EXPECT_EQ(red.bottom, 15);
    EXPECT_EQ(surface.PixelAt(0, 0), kBlue);  // neither moved nor clipped after the restore
}

TEST_F(ShapesTest, ShadowFallsBelowTheShapeAndFadesOut) {
    OffscreenSurface surface(80, 80);
    // The shape ends at y = 50, and its shadow, moved down by 4, at 54. Row 55 is just past that
    // edge, 58 is further out and fainter, and 70 is beyond the blur, as is x = 5 on the left.
    DrawRoundedRectShadow(surface.Context(), RectF{20, 20, 40, 30}, 6, Color{0, 0, 0, 0.5}, 8, 0, 4);
    const double inside = surface.PixelAt(40, 40).alpha;
    EXPECT_NEAR(inside, 0.5, 0.02);
    const double belowEdge = surface.PixelAt(40, 55).alpha;  // under the bottom edge moved down by 4
    EXPECT_GT(belowEdge, 0.0);
    EXPECT_LT(belowEdge, inside);
    EXPECT_LT(surface.PixelAt(40, 58).alpha, belowEdge);
    EXPECT_EQ(surface.PixelAt(40, 70).alpha, 0.0);
    EXPECT_EQ(surface.PixelAt(5, 40).alpha, 0.0);
}

}  // namespace
}  // namespace vorlyn::platform::ui
