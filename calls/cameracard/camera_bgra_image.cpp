/*
 * Refuses a null pointer or a size out of bounds before any pixel is read, then passes on whatever
 * Image::FromBgra returns.
 */
#include "calls/cameracard/camera_bgra_image.h"

namespace vorlyn::media {

std::optional<platform::ui::Image> CopyCameraBgraImage(const std::uint8_t* bgra, int width, int height) {
    if (bgra == nullptr || width < 1 || width > kMaxCameraImageWidth || height < 1 || height > kMaxCameraImageHeight) {
        return std::nullopt;
    }
    return platform::ui::Image::FromBgra(bgra, width, height);
}

}  // namespace vorlyn::media
