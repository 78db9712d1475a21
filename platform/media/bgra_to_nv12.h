#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/nv12_buffer.h"

namespace vorlyn::platform {

// Converts BGRA pictures (bytes B, G, R, A; alpha ignored) into NV12 with the BT.709 matrix in video range
// (Y 16..235, Cb Cr 16..240); each Cb Cr pair stands for the average of its 2 x 2 pixels. The vectorised
// conversion context is kept across calls of one size. Not thread-safe: one converter per thread.
class BgraToNv12Converter {
public:
    BgraToNv12Converter();
    ~BgraToNv12Converter();
    BgraToNv12Converter(const BgraToNv12Converter&) = delete;
    BgraToNv12Converter& operator=(const BgraToNv12Converter&) = delete;

    // Writes `destination` (its width and height are the picture's). False, with nothing written, when
    // `bgra` is null, the size is not a valid NV12 size (odd sizes are refused, not cropped), `stride` is
    // below width * 4 or the conversion context cannot be made.
    bool Convert(const std::uint8_t* bgra, std::size_t stride, Nv12Buffer& destination);

private:
    bool ConvertTwoRows(const std::uint8_t* bgra, std::size_t stride, Nv12Buffer& destination);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlyn::platform
