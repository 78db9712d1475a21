/*
 * Paints single primitives of the UI kit into small offscreen surfaces, then reads back pixels or
 * the bounds of the ink. Constructing a KitSurface makes it the current drawing pass, so a painter
 * call lands in the newest one still alive, and tests that compare two renders build each surface
 * just before painting it. Surfaces start out transparent, which lets alpha tell untouched, partly
 * covered and solid pixels apart. Expected palette colours depend on the theme mode, which the
 * fixtures reset to dark before each test.
 */
#include "app/ui/primitives.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/ui/brand_images.h"
#include "app/ui/text.h"
#include "tests/app/ui/kit_surface.h"

namespace vorlyn::ui {
namespace {

using platform::ui::Color;
using test::FindInk;
using test::KitSurface;

// Packed colours keep red in the low byte and blue in the high one, so 0x30C4F4 unpacks to red F4,
// green C4, blue 30.
constexpr PackedColor kRed = 0x0000FF;
constexpr PackedColor kBlue = 0xFF0000;

class PrimitivesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureGuiApplication(); }
    // Needed before each test because the mode is shared state: the last watermark test leaves it
    // on light.
    void SetUp() override { SetMode(ThemeMode::Dark); }
};

// Left and top edges belong to the rect, right and bottom do not, so two rects sharing an edge
// never both claim a point on it.
TEST(PtInRect, IsHalfOpen) {
    const Rect rect{10, 10, 20, 20};
    EXPECT_TRUE(PtInRect(rect, {10, 10}));
    EXPECT_TRUE(PtInRect(rect, {19.99, 19.99}));
    EXPECT_FALSE(PtInRect(rect, {20, 15}));
    EXPECT_FALSE(PtInRect(rect, {15, 20}));
    EXPECT_FALSE(PtInRect(rect, {9.99, 15}));
    EXPECT_FALSE(PtInRect(Rect{}, {0, 0}));
}

// The order matters: the empty-rect test skips index 3, the glow dot, by position. Insert new
// painters after it or change that index too.
const std::function<void(const Rect&)> kPainters[] = {
    [](const Rect& r) { FillSolid(r, kRed); },
    [](const Rect& r) { FillRoundRectAA(r, 4, kRed); },
    [](const Rect& r) { FrameRoundRectAA(r, 4, kRed, kBlue); },
    [](const Rect& r) { DrawGlowDot((r.left + r.right) / 2, (r.top + r.bottom) / 2, 4, kRed, true); },
    [](const Rect& r) { DrawSymbol("checkmark", r, kRed, 12); },
    [](const Rect& r) { DrawCitrusWatermark(r, 1.0); },
    [](const Rect& r) { DrawInputFrame(r, true); },
    [](const Rect& r) { DrawTrackedText(r, "Text", FontRole::Body, kRed, 0, 0); },
    [](const Rect& r) { DrawLine(r, "Text", FontRole::Body, kRed, 0); },
};

// Tries a rect of zero width and one whose bottom (20) lies above its top (60). All calls share
// one surface, so a single ink count at the end covers them all.
TEST_F(PrimitivesTest, NothingDrawsIntoAnEmptyRect) {
    KitSurface kit(80, 80);
    for (std::size_t i = 0; i < std::size(kPainters); ++i) {
        if (i == 3) continue;  // the dot has no rect
        kPainters[i](Rect{20, 20, 20, 60});
        kPainters[i](Rect{20, 60, 60, 20});
    }
    // The opposite case: a usable rect, but no text.
    DrawTrackedText(Rect{0, 0, 80, 80}, "", FontRole::Body, kRed, 0, 0);
    EXPECT_EQ(FindInk(kit.surface).count, 0);
}

TEST_F(PrimitivesTest, OutsideADrawingPassNothingHappens) {
    // This surface is never made current, so it must stay blank.
    platform::ui::OffscreenSurface idle(80, 80);
    {
        // Opens and ends a pass, to show that the current context goes back to null and does not
        // keep pointing at a destroyed surface.
        KitSurface finished(10, 10);
    }
    // ASSERT, not EXPECT: if a pass were still current, the painters below would draw into it.
    ASSERT_EQ(platform::ui::CurrentDrawingContext(), nullptr);
    for (const auto& paint : kPainters) paint(Rect{0, 0, 80, 80});
    EXPECT_EQ(FindInk(idle).count, 0);
}

TEST_F(PrimitivesTest, FillSolidCopiesAnOpaqueColour) {
    KitSurface kit(20, 20);
    FillSolid(Rect{0, 0, 20, 20}, kRed);
    // The second fill replaces the red completely; the comparison is exact, so any blending would
    // show.
    FillSolid(Rect{5, 5, 10, 10}, 0x30C4F4);
    EXPECT_EQ(kit.surface.PixelAt(7, 7), (Color{0xF4, 0xC4, 0x30, 1.0}));
    EXPECT_EQ(kit.surface.PixelAt(2, 2), Col(kRed));
    // The hairline covers the single pixel row y = 15, leaving rows 14 and 16 red.
    FillHairline(0, 20, 15, kBlue);
    EXPECT_EQ(kit.surface.PixelAt(10, 15), Col(kBlue));
    EXPECT_EQ(kit.surface.PixelAt(10, 16), Col(kRed));
    EXPECT_EQ(kit.surface.PixelAt(10, 14), Col(kRed));
}

// The radius is limited to half the shorter side: min(50, 20 / 2, 10 / 2) = 5. The radius 3 render
// proves that the pixel comparison can notice a different radius at all.
TEST_F(PrimitivesTest, RadiusFiftyOnTwentyByTenIsACapsuleOfRadiusFive) {
    KitSurface large(20, 10);
    FillRoundRectAA(Rect{0, 0, 20, 10}, 50, kBlue);
    KitSurface five(20, 10);
    FillRoundRectAA(Rect{0, 0, 20, 10}, 5, kBlue);
    KitSurface three(20, 10);
    FillRoundRectAA(Rect{0, 0, 20, 10}, 3, kBlue);
    bool differsFromThree = false;
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 20; ++x) {
            ASSERT_EQ(large.surface.PixelAt(x, y), five.surface.PixelAt(x, y)) << x << "," << y;
            differsFromThree |= large.surface.PixelAt(x, y) != three.surface.PixelAt(x, y);
        }
    }
    EXPECT_TRUE(differsFromThree);
    // The corner pixel's closest point to the arc's centre (5, 5) is (1, 1), about 5.66 away and
    // so outside radius 5.
    EXPECT_EQ(large.surface.PixelAt(0, 0).alpha, 0.0);
    EXPECT_EQ(large.surface.PixelAt(10, 5), Col(kBlue));
    EXPECT_EQ(large.surface.PixelAt(10, 0), Col(kBlue));
    EXPECT_GT(large.surface.PixelAt(0, 5).alpha, 0.3);  // the round end touches the left edge at mid-height
    EXPECT_LT(large.surface.PixelAt(0, 5).alpha, 1.0);
}

// The one-point border lies wholly within the rect: columns 10 and 29 are pure blue and no ink
// goes past the edges. Ink bounds exclude right and bottom, hence 30 for a last column of 29.
TEST_F(PrimitivesTest, FrameStrokesInsideTheRect) {
    KitSurface kit(40, 30);
    FrameRoundRectAA(Rect{10, 10, 30, 30}, 0, kRed, kBlue);
    const test::InkBounds ink = FindInk(kit.surface);
    EXPECT_EQ(ink.left, 10);
    EXPECT_EQ(ink.top, 10);
    EXPECT_EQ(ink.right, 30);
    EXPECT_EQ(ink.bottom, 30);
    EXPECT_EQ(kit.surface.PixelAt(10, 20), Col(kBlue));
    EXPECT_EQ(kit.surface.PixelAt(29, 20), Col(kBlue));
    EXPECT_EQ(kit.surface.PixelAt(20, 20), Col(kRed));
}

// The rejected calls come first, while the surface is still blank. A 2 × 2 rect does draw, even
// with a radius larger than its half side.
TEST_F(PrimitivesTest, FrameOfOnePointOrNegativeRadiusDrawsNothing) {
    KitSurface kit(20, 20);
    FrameRoundRectAA(Rect{5, 5, 6, 6}, 4, kRed, kBlue);
    FrameRoundRectAA(Rect{5, 5, 15, 15}, -1, kRed, kBlue);
    EXPECT_EQ(FindInk(kit.surface).count, 0);
    FrameRoundRectAA(Rect{5, 5, 7, 7}, 4, kRed, kBlue);
    EXPECT_GT(FindInk(kit.surface).count, 0);
}

TEST_F(PrimitivesTest, GlowDotHasAHaloAtThreeTenths) {
    KitSurface glowing(40, 40);
    DrawGlowDot(20, 20, 4, kRed, true);
    KitSurface plain(40, 40);
    DrawGlowDot(20, 20, 4, kRed, false);

    EXPECT_EQ(glowing.surface.PixelAt(20, 20), Col(kRed));
    EXPECT_EQ(plain.surface.PixelAt(20, 20), Col(kRed));
    // Between radius 4 and 7 only the halo: alpha 0.3.
    EXPECT_NEAR(glowing.surface.PixelAt(25, 20).alpha, 0.3, 0.01);
    EXPECT_NEAR(glowing.surface.PixelAt(20, 14).alpha, 0.3, 0.01);
    EXPECT_EQ(plain.surface.PixelAt(25, 20).alpha, 0.0);
    const test::InkBounds halo = FindInk(glowing.surface);
    EXPECT_EQ(halo.right - halo.left, 14);
    EXPECT_EQ(halo.bottom - halo.top, 14);
    const test::InkBounds dot = FindInk(plain.surface);
    EXPECT_EQ(dot.right - dot.left, 8);
}

TEST_F(PrimitivesTest, SymbolCentresInItsRectAndUnknownDrawsNothing) {
    KitSurface kit(60, 40);
    DrawSymbol("no.such.symbol", Rect{0, 0, 60, 40}, kRed, 18);
    // Checked before the known symbol is drawn, since both use the same surface.
    EXPECT_EQ(FindInk(kit.surface).count, 0);
    DrawSymbol("checkmark", Rect{0, 0, 60, 40}, kRed, 18);
    const test::InkBounds ink = FindInk(kit.surface);
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 30, 1.5);
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 20, 1.5);
}

TEST_F(PrimitivesTest, InputFrameBorderShowsFocus) {
    for (const bool focused : {false, true}) {
        KitSurface kit(60, 30);
        DrawInputFrame(Rect{0, 0, 60, 30}, focused);
        EXPECT_EQ(kit.surface.PixelAt(0, 15), Col(focused ? 0x6AD39E : 0x396F4D));
        EXPECT_EQ(kit.surface.PixelAt(30, 15), Col(P()[kInset]));
        EXPECT_EQ(kit.surface.PixelAt(0, 0).alpha, 0.0);  // radius 7 rounds the corner off
    }
}

class WatermarkTest : public PrimitivesTest {
protected:
    // Overriding SetUp replaces the base version, so the dark theme has to be set by an explicit
    // call. A skip here keeps the test bodies from running, which lets them dereference the image
    // unchecked.
    void SetUp() override {
        PrimitivesTest::SetUp();
        if (LoadCitrusDark() == nullptr) GTEST_SKIP() << "no citrus watermark among the resources";
    }
};

TEST_F(WatermarkTest, WidthIsAThirdOfTheRectWithinLimits) {
    struct Case {
        double rectWidth;
        double drawnWidth;
    };
    // The middle case gives the share, 216 / 600 = 0.36. The same share would be 108 for 300 and
    // 360 for 1000, so those cases show the lower limit 190 and the upper limit 330.
    for (const Case& c : {Case{300, 190}, Case{600, 216}, Case{1000, 330}}) {
        KitSurface kit(1000, 400);
        DrawCitrusWatermark(Rect{0, 0, c.rectWidth, 400}, 1.0);
        const test::InkBounds ink = FindInk(kit.surface);
        const platform::ui::Image& image = *LoadCitrusDark();
        // The image sits in the rect's bottom-right corner and keeps its aspect ratio.
        EXPECT_EQ(ink.right, static_cast<int>(c.rectWidth)) << c.rectWidth;
        EXPECT_NEAR(ink.right - ink.left, c.drawnWidth, 1) << c.rectWidth;
        EXPECT_EQ(ink.bottom, 400);
        EXPECT_NEAR(ink.bottom - ink.top, c.drawnWidth * image.Height() / image.Width(), 1) << c.rectWidth;
    }
}

TEST_F(WatermarkTest, ClippedToTheRectAndDimmedInTheLightTheme) {
    KitSurface kit(400, 100);
    DrawCitrusWatermark(Rect{0, 50, 400, 100}, 0.8);  // 50 high: the image is taller and cut at the top
    const test::InkBounds ink = FindInk(kit.surface);
    EXPECT_EQ(ink.top, 50);
    EXPECT_NEAR(kit.surface.PixelAt(390, 90).alpha, 0.8, 0.01);

    SetMode(ThemeMode::Light);
    KitSurface light(400, 100);
    DrawCitrusWatermark(Rect{0, 0, 400, 100}, 0.8);
    // The light theme multiplies the requested opacity by 0.45, giving 0.36 here; in the dark
    // theme it is used unchanged.
    EXPECT_NEAR(light.surface.PixelAt(390, 90).alpha, 0.45 * 0.8, 0.01);
}

}  // namespace
}  // namespace vorlyn::ui
