#include "platform/media/bgra_scaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <limits>

namespace vorlyn::platform {

namespace {

constexpr std::uint32_t kMaxSide = 16384;

bool Usable(const std::uint8_t* data, std::size_t bytesPerRow, std::uint32_t width, std::uint32_t height) {
    return data != nullptr && width != 0 && height != 0 && width <= kMaxSide && height <= kMaxSide &&
           bytesPerRow >= std::size_t{width} * 4 && bytesPerRow <= std::numeric_limits<int>::max();
}

}  // namespace

BgraScaler::~BgraScaler() { sws_freeContext(context_); }

bool BgraScaler::Scale(const BgraView& source, const BgraTarget& target) {
    if (!Usable(source.data, source.bytesPerRow, source.width, source.height) ||
        !Usable(target.data, target.bytesPerRow, target.width, target.height)) {
        return false;
    }
    context_ = sws_getCachedContext(context_, static_cast<int>(source.width), static_cast<int>(source.height),
                                    AV_PIX_FMT_BGRA, static_cast<int>(target.width), static_cast<int>(target.height),
                                    AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (context_ == nullptr) return false;
    const std::uint8_t* sourcePlanes[1] = {source.data};
    const int sourceStrides[1] = {static_cast<int>(source.bytesPerRow)};
    std::uint8_t* targetPlanes[1] = {target.data};
    const int targetStrides[1] = {static_cast<int>(target.bytesPerRow)};
    const int rows = sws_scale(context_, sourcePlanes, sourceStrides, 0, static_cast<int>(source.height), targetPlanes,
                               targetStrides);
    return rows == static_cast<int>(target.height);
}

}  // namespace vorlyn::platform
