#pragma once

// Reading back a rendered window or view: one pixel against a colour, and how much of an area has a colour.

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "platform/ui/draw/draw_types.h"
#include "platform/ui/geometry.h"

namespace vorlyn::platform::ui::test {

inline bool Near(Color got, Color want, int tolerance) {
    return std::abs(got.red - want.red) <= tolerance && std::abs(got.green - want.green) <= tolerance &&
           std::abs(got.blue - want.blue) <= tolerance;
}

inline Color ColourOf(const QColor& pixel) {
    return {std::uint8_t(pixel.red()), std::uint8_t(pixel.green()), std::uint8_t(pixel.blue())};
}

inline bool Near(const QColor& pixel, Color want, int tolerance) { return Near(ColourOf(pixel), want, tolerance); }

// Whether the pixel `got`, read at (x, y), is within `tolerance` of the colour in red, green and blue.
inline testing::AssertionResult PixelShows(Color got, double x, double y, Color want, int tolerance) {
    if (Near(got, want, tolerance)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "(" << x << ", " << y << ") is " << int(got.red) << "," << int(got.green)
                                       << "," << int(got.blue) << ", not " << int(want.red) << "," << int(want.green)
                                       << "," << int(want.blue);
}

inline testing::AssertionResult ShowsColour(const QImage& image, double x, double y, Color want, int tolerance) {
    return PixelShows(ColourOf(image.pixelColor(int(x), int(y))), x, y, want, tolerance);
}

// How many pixels of the area are within `tolerance` of the colour.
inline int CountNear(const QImage& image, ViewRect area, Color colour, int tolerance = 24) {
    int count = 0;
    for (int y = int(area.y); y < int(area.y + area.height); ++y) {
        for (int x = int(area.x); x < int(area.x + area.width); ++x) count += Near(image.pixelColor(x, y), colour, tolerance);
    }
    return count;
}

}  // namespace vorlyn::platform::ui::test
