#pragma once

// The pointer image drawn into shared pictures: scaled once when the image or the picture's scale changes, then
// blended over each picture at the pointer's place, clipped to the picture.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/x11/x11_cursor_source.h"

namespace vorlyn::share {

class PointerOverlay {
public:
    // Takes a pointer image (premultiplied BGRA) shown at `scaleX` x `scaleY` picture pixels per screen pixel.
    // An image whose pixels do not match its size, or an unusable scale, leaves the overlay empty.
    void SetImage(const platform::CursorImage& image, double scaleX, double scaleY);
    void Clear();
    bool Empty() const { return width_ == 0; }

    // Whether any of the pointer, its hot spot at (x, y), lies on a width x height picture.
    bool Overlaps(int width, int height, int x, int y) const;
    // Blends the pointer over the picture (rows `stride` bytes apart), its hot spot at (x, y); only the part on
    // the picture is touched.
    void Draw(std::uint8_t* bgra, std::size_t stride, int width, int height, int x, int y) const;

private:
    int width_ = 0;
    int height_ = 0;
    int hotX_ = 0;
    int hotY_ = 0;
    std::vector<std::uint8_t> pixels_;  // width_ x height_ premultiplied BGRA, rows back to back
};

}  // namespace vorlyn::share
