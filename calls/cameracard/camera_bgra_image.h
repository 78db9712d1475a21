#pragma once

// The peer's camera picture as an image the card can draw.

#include <cstdint>
#include <optional>

#include "platform/ui/draw/image.h"

namespace vorlyn::media {

// The largest camera picture the card shows.
inline constexpr int kMaxCameraImageWidth = 1920;
inline constexpr int kMaxCameraImageHeight = 1080;

// A copy of `width` x 4 bytes a row (blue, green, red, an ignored byte), top row first; nullopt for a null pointer, a
// width outside 1 to 1920, a height outside 1 to 1080, or when the copy cannot be made.
std::optional<platform::ui::Image> CopyCameraBgraImage(const std::uint8_t* bgra, int width, int height);

}  // namespace vorlyn::media
