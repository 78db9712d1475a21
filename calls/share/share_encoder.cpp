/*
 * Encodes one share's pictures as VP8, keeping a single encoder open for the current picture size.
 * Fit must succeed for a picture's size before Encode accepts it, since Encode checks against the
 * size Fit recorded. The pointer, when it touches the picture, is blended into a reused copy
 * first.
 */
#include "calls/share/share_encoder.h"

#include <algorithm>

namespace vorlyn::share {

codec::Vp8EncoderConfig ShareEncoderConfig(std::uint32_t width, std::uint32_t height) {
    return codec::Vp8EncoderConfig{.width = width,
                                   .height = height,
                                   .bitrateKbps = 1800,
                                   .fps = 10,
                                   .cpuUsed = 8,
                                   .threads = 2,
                                   .constantBitrate = 1,
                                   .quantizer = 0};
}

std::expected<void, common::Error> ShareEncoder::Fit(std::uint32_t width, std::uint32_t height) {
    if (width == width_ && height == height_) return {};
    // Forgetting the size before opening means a failed attempt leaves Encode refusing pictures,
    // and the next Fit tries again even for the same size.
    width_ = height_ = 0;
    if (auto opened = encoder_.Initialize(ShareEncoderConfig(width, height)); !opened) {
        return std::unexpected(opened.error());
    }
    width_ = width;
    height_ = height;
    return {};
}

std::expected<codec::Vp8EncodedFrame, common::Error> ShareEncoder::Encode(const platform::PixelBuffer& picture,
                                                                          bool forceKeyframe,
                                                                          PointerPlacement pointer) {
    // The last test requires four bytes per pixel in a row; longer rows with padding are accepted.
    if (width_ == 0 || picture.width != width_ || picture.height != height_ || picture.data == nullptr ||
        picture.bytesPerRow < std::size_t{picture.width} * 4) {
        return common::Fail(common::ErrorCode::InvalidInput, "The picture does not fit the share encoder",
                            common::ErrorCategory::Codec);
    }
    const int width = static_cast<int>(picture.width);
    const int height = static_cast<int>(picture.height);
    // Without a visible pointer the captured buffer goes to the encoder directly, with its own row
    // length, and no copy is made.
    if (pointer.overlay == nullptr || !pointer.overlay->Overlaps(width, height, pointer.x, pointer.y)) {
        return encoder_.EncodeRgba(picture.data, static_cast<int>(picture.bytesPerRow), forceKeyframe);
    }
    const std::size_t rowBytes = std::size_t{picture.width} * 4;
    withPointer_.resize(rowBytes * picture.height);
    // Copying row by row drops any padding, so the copy is tightly packed and its stride is
    // rowBytes.
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        std::copy_n(picture.Row(y), rowBytes, withPointer_.data() + y * rowBytes);
    }
    pointer.overlay->Draw(withPointer_.data(), rowBytes, width, height, pointer.x, pointer.y);
    return encoder_.EncodeRgba(withPointer_.data(), static_cast<int>(rowBytes), forceKeyframe);
}

}  // namespace vorlyn::share
