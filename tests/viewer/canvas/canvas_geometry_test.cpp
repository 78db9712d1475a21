/*
 * Checks how CanvasGeometry places the host's picture on the canvas and turns a canvas point into
 * a pointer position. Both tests are tables: one maps points through the content rectangle, the
 * other checks that rectangle and whether the picture is drawn unscaled. Sizes, scale and mode go
 * in as a plain aggregate, so no window is needed.
 */
#include "viewer/canvas/canvas_geometry.h"

#include <gtest/gtest.h>

namespace vorlyn::viewer {
namespace {

struct MappingCase {
    const char* what;
    CanvasGeometry geometry;
    double x, y;
    // Fractions run from 0 at the picture's left or top edge to 65535 at its right or bottom, cut
    // rather than rounded: halfway is 32767.5 and expects 32767.
    std::uint16_t hostX, hostY;
};

// Points of the canvas (y down) as 16-bit fractions of the host's picture in every scaling mode.
TEST(CanvasGeometry, MapsCanvasPointsToFractionsOfThePicture) {
    // Fitting 1920 x 1080 into 1000 x 1000 gives a height of 562.5, so the picture spans y 218.75
    // to 781.25. With no picture size or no canvas there is nothing to divide by, and the result
    // must be 0, 0.
    const MappingCase cases[] = {
        {"fit: wide picture in a square, top edge of the picture", {1000, 1000, 1920, 1080, 1, ScalingMode::Fit},
         500, 218.75, 32767, 0},
        {"fit: bottom edge of the picture", {1000, 1000, 1920, 1080, 1, ScalingMode::Fit}, 500, 781.25, 32767, 65535},
        {"fit: the black band below clamps", {1000, 1000, 1920, 1080, 1, ScalingMode::Fit}, 500, 990, 32767, 65535},
        {"fit: the black band above clamps", {1000, 1000, 1920, 1080, 1, ScalingMode::Fit}, 0, 10, 0, 0},
        {"fit: tall picture in a wide canvas", {1000, 500, 500, 1000, 1, ScalingMode::Fit}, 500, 250, 32767, 32767},
        {"stretch: the whole canvas", {800, 600, 1920, 1080, 1, ScalingMode::Stretch}, 400, 150, 32767, 16383},
        {"1:1 centred when it fits", {800, 600, 400, 300, 1, ScalingMode::PixelToPixel}, 200, 150, 0, 0},
        {"1:1 far corner", {800, 600, 400, 300, 1, ScalingMode::PixelToPixel}, 600, 450, 65535, 65535},
        {"1:1 at backing scale 2", {1440, 900, 2880, 1800, 2, ScalingMode::PixelToPixel}, 720, 450, 32767, 32767},
        {"1:1 too large scales to fit", {400, 300, 1600, 1200, 1, ScalingMode::PixelToPixel}, 200, 150, 32767, 32767},
        {"picture size unknown", {800, 600, 0, 0, 1, ScalingMode::Fit}, 400, 300, 0, 0},
        {"empty canvas", {0, 0, 1920, 1080, 1, ScalingMode::Fit}, 0, 0, 0, 0},
    };
    for (const MappingCase& c : cases) {
        const stream::PointerPosition mapped = c.geometry.MapPointToHost(c.x, c.y);
        EXPECT_EQ(mapped.x, c.hostX) << c.what;
        EXPECT_EQ(mapped.y, c.hostY) << c.what;
    }
}

// 1:1 draws the picture unscaled only while it fits the canvas at the screen's backing scale.
TEST(CanvasGeometry, PixelToPixelDrawsUnscaledOnlyWhenThePictureFits) {
    struct Case {
        double scale;
        bool unscaled;
        ContentRect content;
    } cases[] = {
        {2.0, true, {0, 0, 1440, 900}},
        {1.0, false, {0, 0, 1440, 900}},  // 2880 x 1800 pixels do not fit 1440 x 900 points: fit instead
        {0.0, false, {0, 0, 1440, 900}},  // no scale known counts as 1
    };
    // At scale 2 the picture takes 2880 / 2 = 1440 points and just fits. Its shape equals the
    // canvas's, so fitting gives the same rectangle and only DrawsUnscaled tells the cases apart.
    for (const Case& c : cases) {
        const CanvasGeometry geometry{1440, 900, 2880, 1800, c.scale, ScalingMode::PixelToPixel};
        EXPECT_EQ(geometry.DrawsUnscaled(), c.unscaled) << c.scale;
        EXPECT_EQ(geometry.Content(), c.content) << c.scale;
    }
    // Spare room is split evenly: (1000 - 640) / 2 = 180 and (800 - 480) / 2 = 160.
    EXPECT_EQ((CanvasGeometry{1000, 800, 640, 480, 1, ScalingMode::PixelToPixel}.Content()),
              (ContentRect{180, 160, 640, 480}));
}

}  // namespace
}  // namespace vorlyn::viewer
