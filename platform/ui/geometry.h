#pragma once

namespace vorlyn::platform::ui {

// Points in a view's own coordinates: origin top left, y grows downwards.
struct ViewPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const ViewPoint&, const ViewPoint&) = default;
};

struct ViewSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const ViewSize&, const ViewSize&) = default;
};

struct ViewRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const ViewRect&, const ViewRect&) = default;

    // Half-open: the left and top edges belong to the rectangle, the right and bottom ones do not.
    bool Contains(ViewPoint point) const {
        return point.x >= x && point.x < x + width && point.y >= y && point.y < y + height;
    }
};

}  // namespace vorlyn::platform::ui
