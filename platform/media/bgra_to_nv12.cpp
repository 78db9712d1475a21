#include "platform/media/bgra_to_nv12.h"

#include "platform/media/bgra_to_nv12_rows.h"

namespace vorlyn::platform {

bool BgraToNv12Converter::Convert(const std::uint8_t* bgra, std::size_t stride, Nv12Buffer& destination) const {
    const std::uint32_t width = destination.width;
    const std::uint32_t height = destination.height;
    if (bgra == nullptr || destination.y == nullptr || destination.uv == nullptr || !IsValidNv12Size(width, height))
        return false;
    if (stride < std::size_t{width} * 4 || destination.yStride < width || destination.uvStride < width) return false;
    for (std::uint32_t row = 0; row < height; row += 2) {
        const std::uint8_t* top = bgra + std::size_t{row} * stride;
        nv12rows::ConvertRowPair({.bgraTop = top,
                                  .bgraBottom = top + stride,
                                  .yTop = destination.YRow(row),
                                  .yBottom = destination.YRow(row + 1),
                                  .uv = destination.UvRow(row / 2),
                                  .width = width});
    }
    return true;
}

}  // namespace vorlyn::platform
