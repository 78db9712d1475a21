/*
 * Scales a pointer image once and blends it into pictures on demand. SetImage validates the image
 * and stores its own scaled copy with the hot spot in the same scale, so the source image is not
 * needed afterwards. Overlaps and Draw both place that copy by subtracting the hot spot from the
 * given position. Nothing here locks, so SetImage or Clear must not run alongside the other
 * methods.
 */
#include "calls/share/pointer_overlay.h"

#include <algorithm>
#include <cmath>

namespace vorlyn::share {

namespace {

// Far above any pointer the server hands out; keeps the scaled image small.
constexpr int kMaxScaledSide = 512;

int ScaledSide(int side, double scale) {
    return std::clamp(static_cast<int>(std::lround(side * scale)), 1, kMaxScaledSide);
}

}  // namespace

void PointerOverlay::SetImage(const platform::CursorImage& image, double scaleX, double scaleY) {
    const std::size_t sourceWidth = image.width;
    const std::size_t sourceHeight = image.height;
    // The exact size match keeps the copy loop below within image.pixels. A rejected image also
    // discards the previous pointer.
    if (sourceWidth == 0 || sourceHeight == 0 || image.pixels.size() != sourceWidth * sourceHeight * 4 ||
        !std::isfinite(scaleX) || !std::isfinite(scaleY) || scaleX <= 0 || scaleY <= 0 || scaleX > 8 || scaleY > 8) {
        Clear();
        return;
    }
    width_ = ScaledSide(image.width, scaleX);
    height_ = ScaledSide(image.height, scaleY);
    hotX_ = static_cast<int>(std::lround(image.hotX * scaleX));
    hotY_ = static_cast<int>(std::lround(image.hotY * scaleY));
    pixels_.resize(static_cast<std::size_t>(width_) * height_ * 4);
    // Nearest source pixel to each target pixel's centre.
    for (int y = 0; y < height_; ++y) {
        // Doubling keeps the half-pixel centre in whole numbers. Scaling 2 rows to 4 picks 0, 0,
        // 1, 1; scaling 4 rows to 2 picks 1 and 3.
        const std::size_t sourceY = std::min<std::size_t>((2 * std::size_t(y) + 1) * sourceHeight / (2 * height_),
                                                          sourceHeight - 1);
        for (int x = 0; x < width_; ++x) {
            const std::size_t sourceX = std::min<std::size_t>((2 * std::size_t(x) + 1) * sourceWidth / (2 * width_),
                                                              sourceWidth - 1);
            std::copy_n(&image.pixels[(sourceY * sourceWidth + sourceX) * 4], 4,
                        &pixels_[(static_cast<std::size_t>(y) * width_ + x) * 4]);
        }
    }
}

void PointerOverlay::Clear() {
    // Empty() looks at the width alone, so zeroing it is what marks the overlay as having no
    // image.
    width_ = height_ = hotX_ = hotY_ = 0;
    pixels_.clear();
}

bool PointerOverlay::Overlaps(int width, int height, int x, int y) const {
    if (Empty()) return false;
    const long left = long{x} - hotX_;
    const long top = long{y} - hotY_;
    // Edges are half-open: a pointer that ends exactly where the picture begins does not count as
    // overlapping.
    return left < width && top < height && left + width_ > 0 && top + height_ > 0;
}

void PointerOverlay::Draw(std::uint8_t* bgra, std::size_t stride, int width, int height, int x, int y) const {
    if (!Overlaps(width, height, x, y)) return;
    const long left = long{x} - hotX_;
    const long top = long{y} - hotY_;
    // Clips in the pointer's own coordinates. With left at -10 and a 32-pixel pointer on a wide
    // picture, columns 10 to 31 are drawn, starting at picture column 0. This keeps the offsets
    // below from going negative.
    const long firstColumn = std::max(0L, -left);
    const long endColumn = std::min<long>(width_, width - left);
    const long firstRow = std::max(0L, -top);
    const long endRow = std::min<long>(height_, height - top);
    for (long row = firstRow; row < endRow; ++row) {
        const std::uint8_t* source = &pixels_[(static_cast<std::size_t>(row) * width_ + firstColumn) * 4];
        std::uint8_t* target = bgra + static_cast<std::size_t>(top + row) * stride +
                               static_cast<std::size_t>(left + firstColumn) * 4;
        for (long column = firstColumn; column < endColumn; ++column, source += 4, target += 4) {
            const unsigned keep = 255u - source[3];
            // Premultiplied "over": the pointer's colour plus what its transparency lets through.
            for (int channel = 0; channel < 3; ++channel) {
                // Adding 127 rounds the division to nearest. Colour 64 with alpha 128 over 200
                // gives 64 + (200 * 127 + 127) / 255 = 164. The min stops a colour larger than its
                // alpha from wrapping past 255. The picture's fourth byte is left as it was.
                target[channel] = static_cast<std::uint8_t>(
                    std::min(255u, source[channel] + (target[channel] * keep + 127u) / 255u));
            }
        }
    }
}

}  // namespace vorlyn::share
