#include "platform/media/bgra_to_nv12.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <climits>
#include <cstring>
#include <vector>

namespace vorlyn::platform {

struct BgraToNv12Converter::Impl {
    SwsContext* context = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The scaler's chroma filter is wrong for a single chroma row, so two-row pictures are converted as four
    // rows (0, 1, 0, 1) whose chroma is the same 2 x 2 average.
    std::vector<std::uint8_t> twoRowSource;
    Nv12BufferRef twoRowTarget;

    ~Impl() { sws_freeContext(context); }

    bool Prepare(std::uint32_t w, std::uint32_t h) {
        if (context != nullptr && w == width && h == height) return true;
        sws_freeContext(context);
        width = height = 0;
        // Area filtering makes each chroma sample the plain average of its 2 x 2 block and accurate rounding keeps
        // the result within a level of the exact formula. Full-resolution chroma input is the faster path but
        // filters a single chroma column wrongly, so two-pixel-wide pictures take the plain path.
        const int flags = SWS_AREA | SWS_ACCURATE_RND | (w > 2 ? SWS_FULL_CHR_H_INP : 0);
        context = sws_getContext(static_cast<int>(w), static_cast<int>(h), AV_PIX_FMT_BGRA, static_cast<int>(w),
                                 static_cast<int>(h), AV_PIX_FMT_NV12, flags, nullptr, nullptr, nullptr);
        if (context == nullptr) return false;
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        constexpr int kFullRangeRgb = 1;
        constexpr int kVideoRangeYuv = 0;
        if (sws_setColorspaceDetails(context, bt709, kFullRangeRgb, bt709, kVideoRangeYuv, 0, 1 << 16, 1 << 16) < 0) {
            sws_freeContext(context);
            context = nullptr;
            return false;
        }
        width = w;
        height = h;
        return true;
    }
};

BgraToNv12Converter::BgraToNv12Converter() : impl_(std::make_unique<Impl>()) {}

BgraToNv12Converter::~BgraToNv12Converter() = default;

bool BgraToNv12Converter::Convert(const std::uint8_t* bgra, std::size_t stride, Nv12Buffer& destination) {
    const std::uint32_t width = destination.width;
    const std::uint32_t height = destination.height;
    if (bgra == nullptr || destination.y == nullptr || destination.uv == nullptr || !IsValidNv12Size(width, height))
        return false;
    if (stride < std::size_t{width} * 4 || stride > INT_MAX || destination.yStride < width ||
        destination.uvStride < width || destination.yStride > INT_MAX || destination.uvStride > INT_MAX)
        return false;
    if (height == 2) return ConvertTwoRows(bgra, stride, destination);
    if (!impl_->Prepare(width, height)) return false;

    const std::uint8_t* const source[] = {bgra, nullptr, nullptr, nullptr};
    const int sourceStride[] = {static_cast<int>(stride), 0, 0, 0};
    std::uint8_t* const target[] = {destination.y, destination.uv, nullptr, nullptr};
    const int targetStride[] = {static_cast<int>(destination.yStride), static_cast<int>(destination.uvStride), 0, 0};
    return sws_scale(impl_->context, source, sourceStride, 0, static_cast<int>(height), target, targetStride) ==
           static_cast<int>(height);
}

bool BgraToNv12Converter::ConvertTwoRows(const std::uint8_t* bgra, std::size_t stride, Nv12Buffer& destination) {
    const std::uint32_t width = destination.width;
    const std::size_t rowBytes = std::size_t{width} * 4;
    Impl& impl = *impl_;
    if (!impl.twoRowTarget || impl.twoRowTarget->width != width) {
        impl.twoRowTarget = MakeNv12Buffer(width, 4);
        if (!impl.twoRowTarget) return false;
    }
    impl.twoRowSource.resize(rowBytes * 4);
    for (std::size_t row = 0; row < 4; ++row) {
        std::memcpy(impl.twoRowSource.data() + row * rowBytes, bgra + (row % 2) * stride, rowBytes);
    }
    if (!Convert(impl.twoRowSource.data(), rowBytes, *impl.twoRowTarget)) return false;
    std::memcpy(destination.YRow(0), impl.twoRowTarget->YRow(0), width);
    std::memcpy(destination.YRow(1), impl.twoRowTarget->YRow(1), width);
    std::memcpy(destination.UvRow(0), impl.twoRowTarget->UvRow(0), width);
    return true;
}

}  // namespace vorlyn::platform
