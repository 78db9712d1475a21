#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/nv12_buffer.h"

namespace vorlyn::platform {

// Converts BGRA pictures (bytes B, G, R, A; alpha ignored) into NV12 with the BT.709 matrix in video range
// (Y 16..235, Cb Cr 16..240); each Cb Cr pair stands for the average of its 2 x 2 pixels. One pass over the
// picture, two rows at a time, vectorised where the processor allows; keeps no state and allocates nothing.
class BgraToNv12Converter {
public:
    // Writes `destination` (its width and height are the picture's). False, with nothing written, when
    // `bgra` is null, the size is not a valid NV12 size (odd sizes are refused, not cropped) or `stride` is
    // below width * 4.
    bool Convert(const std::uint8_t* bgra, std::size_t stride, Nv12Buffer& destination) const;
};

}  // namespace vorlyn::platform
