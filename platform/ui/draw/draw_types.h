#pragma once

#include <cstdint>

namespace vorlyn::platform::ui {

// An sRGB colour with straight (not premultiplied) alpha.
struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    double alpha = 1.0;

    bool operator==(const Color&) const = default;
};

// A point in the drawing pass's coordinates (origin top left, y down), in pixels.
struct PointF {
    double x = 0;
    double y = 0;
};

// A rectangle in the drawing pass's coordinates (origin top left, y down), in pixels.
struct RectF {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool Empty() const { return !(width > 0) || !(height > 0); }
};

}  // namespace vorlyn::platform::ui
