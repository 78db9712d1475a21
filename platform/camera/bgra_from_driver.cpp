/*
 * Turns one driver picture into packed BGRA with libyuv, once the byte count is known to cover the
 * announced size. ConvertToBgra sends MJPEG down its own path, where the JPEG itself tells its
 * size, and measures raw pictures with MinimumBytesPerLine and MinimumImageBytes before libyuv
 * gets a pointer. Nothing is kept between calls; the only state is the caller's output vector.
 */
#include "platform/camera/bgra_from_driver.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>

namespace vorlyn::platform::camera {

// libyuv's "ARGB" is a little-endian 32-bit word: in memory the bytes are B, G, R, A.

std::uint64_t MinimumBytesPerLine(DriverFormat format, int width) {
    if (width < 1 || width > kMaxCameraDimension) return 0;
    // Two neighbouring pixels share one U and one V, so an odd width rounds up: 641 gives 321
    // pairs, 1284 bytes a row in YUYV and 642 in NV12.
    const auto pairs = (static_cast<std::uint64_t>(width) + 1) / 2;
    switch (format) {
        case DriverFormat::Yuyv: return pairs * 4;  // an odd last pixel still reads a whole Y U Y V group
        case DriverFormat::Nv12: return pairs * 2;  // the U V rows are as wide as the Y rows, rounded up
        case DriverFormat::Mjpeg: return 0;
    }
    return 0;
}

std::uint64_t MinimumImageBytes(DriverFormat format, int height, std::uint64_t bytesPerLine) {
    if (height < 1 || height > kMaxCameraDimension) return 0;
    const auto rows = static_cast<std::uint64_t>(height);
    switch (format) {
        case DriverFormat::Yuyv: return bytesPerLine * rows;
        // Half as many chroma rows, rounded up, follow the Y rows: 480 rows at a stride of 640
        // need 640 x 720 = 460800 bytes.
        case DriverFormat::Nv12: return bytesPerLine * (rows + (rows + 1) / 2);
        case DriverFormat::Mjpeg: return 0;
    }
    return 0;
}

bool ConvertToBgra(DriverFormat format, int width, int height, std::uint32_t bytesPerLine,
                   std::span<const std::uint8_t> data, std::vector<std::uint8_t>& bgra) {
    if (width < 1 || height < 1 || width > kMaxCameraDimension || height > kMaxCameraDimension) return false;
    if (data.empty()) return false;
    bgra.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const int bgraStride = width * 4;

    if (format == DriverFormat::Mjpeg) {
        int jpegWidth = 0;
        int jpegHeight = 0;
        if (libyuv::MJPGSize(data.data(), data.size(), &jpegWidth, &jpegHeight) != 0) return false;
        // The output was sized from the announced width and height, so a JPEG of another size is
        // refused, not scaled.
        if (jpegWidth != width || jpegHeight != height) return false;
        return libyuv::MJPGToARGB(data.data(), data.size(), bgra.data(), bgraStride, width, height, width, height) == 0;
    }

    const std::uint64_t minimumStride = MinimumBytesPerLine(format, width);
    const std::uint64_t stride = bytesPerLine == 0 ? minimumStride : bytesPerLine;
    // The upper limit of 16384 also keeps the cast to int below from overflowing.
    if (stride < minimumStride || stride > static_cast<std::uint64_t>(kMaxCameraDimension) * 4) return false;
    if (data.size() < MinimumImageBytes(format, height, stride)) return false;
    const int rowStride = static_cast<int>(stride);

    if (format == DriverFormat::Yuyv) {
        return libyuv::YUY2ToARGB(data.data(), rowStride, bgra.data(), bgraStride, width, height) == 0;
    }
    // Chroma starts after `height` whole rows, padding included.
    const std::uint8_t* chroma = data.data() + stride * static_cast<std::uint64_t>(height);
    return libyuv::NV12ToARGB(data.data(), rowStride, chroma, rowStride, bgra.data(), bgraStride, width, height) == 0;
}

}  // namespace vorlyn::platform::camera
