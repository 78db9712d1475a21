/*
 * Finds where the pointer belongs on a shared picture by scaling root-window coordinates to
 * picture pixels. The pointer's image is kept, already scaled, between calls and remade only when
 * it or the scale changes, while the position is read anew for each placement.
 */
#include "calls/share/share_pointer.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vorlyn::share {

namespace {

// Keeps the conversion to int defined for whatever the server reports.
constexpr double kMaxCoordinate = 1 << 24;

int PicturePixel(double screen, std::int32_t origin, double scale) {
    // With origin 1920 and scale 0.5, screen position 2500 becomes 290. Floor puts -0.5 at -1,
    // outside the picture, where truncation would give 0.
    const double pixel = std::floor((screen - origin) * scale);
    return static_cast<int>(std::isnan(pixel) ? -kMaxCoordinate : std::clamp(pixel, -kMaxCoordinate, kMaxCoordinate));
}

}  // namespace

std::unique_ptr<SharePointer> SharePointer::OpenFromEnvironment() {
    std::unique_ptr<platform::X11CursorSource> source = platform::X11CursorSource::OpenFromEnvironment();
    if (!source) return nullptr;
    return std::unique_ptr<SharePointer>(new SharePointer(std::move(source)));
}

PointerPlacement SharePointer::Place(const platform::PixelRect& area, std::uint32_t width, std::uint32_t height) {
    if (source_->Lost() || area.width <= 0 || area.height <= 0) return {};
    const double scaleX = static_cast<double>(width) / area.width;
    const double scaleY = static_cast<double>(height) / area.height;
    // The stored scales start at 0, so the first picture with a size builds the overlay.
    if (source_->TakeChanged() || scaleX != scaleX_ || scaleY != scaleY_) {
        scaleX_ = scaleX;
        scaleY_ = scaleY;
        if (const std::optional<platform::CursorImage> image = source_->Image()) {
            overlay_.SetImage(*image, scaleX, scaleY);
        } else {
            overlay_.Clear();
        }
    }
    const std::optional<std::pair<double, double>> pointer = source_->Pointer();
    if (!pointer || overlay_.Empty()) return {};
    return {&overlay_, PicturePixel(pointer->first, area.x, scaleX), PicturePixel(pointer->second, area.y, scaleY)};
}

}  // namespace vorlyn::share
