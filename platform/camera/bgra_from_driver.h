#pragma once

// A camera driver's picture in one of the formats this system reads, turned into packed BGRA rows (top row first).
// The driver's bytes are checked against the picture's size before anything reads them.

#include <cstdint>
#include <span>
#include <vector>

namespace vorlyn::platform::camera {

enum class DriverFormat : std::uint8_t {
    Yuyv,   // packed 4:2:2, Y0 U Y1 V
    Nv12,   // a Y plane, then interleaved U and V at half size, both with the same row stride
    Mjpeg,  // one JPEG picture of exactly the announced size
};

inline constexpr int kMaxCameraDimension = 4096;

// `bytesPerLine` is the row stride of the raw formats (0: rows without padding) and is ignored for MJPEG. `bgra`
// is resized to width x height x 4 (keeping its capacity, so a reused vector costs no allocation). False, with
// `bgra` unspecified, when the size is out of range or `data` is too short or does not decode.
bool ConvertToBgra(DriverFormat format, int width, int height, std::uint32_t bytesPerLine,
                   std::span<const std::uint8_t> data, std::vector<std::uint8_t>& bgra);

// The smallest row stride and buffer size a raw picture of that size needs; 0 for MJPEG or an invalid size.
std::uint64_t MinimumBytesPerLine(DriverFormat format, int width);
std::uint64_t MinimumImageBytes(DriverFormat format, int height, std::uint64_t bytesPerLine);

}  // namespace vorlyn::platform::camera
