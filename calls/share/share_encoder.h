#pragma once

// One share's VP8 encoder: opened for the size of the picture in hand and reopened, with a keyframe, whenever the
// picture size changes (a display resized during a share). The pointer is drawn into a copy of the picture, so
// the captured buffer is only read; the copy's memory is kept from one picture to the next.

#include <cstdint>
#include <expected>
#include <vector>

#include "calls/share/pointer_overlay.h"
#include "foundation/error.h"
#include "host/capture/codec/vp8_video_encoder.h"
#include "platform/pixel_buffer.h"

namespace vorlyn::share {

// The share's encoder settings for a picture of that size: 1800 kbit/s, 10 a second, speed 8, 2 threads, CBR.
codec::Vp8EncoderConfig ShareEncoderConfig(std::uint32_t width, std::uint32_t height);

// Where the pointer goes on one picture: its hot spot in picture pixels.
struct PointerPlacement {
    const PointerOverlay* overlay = nullptr;
    int x = 0;
    int y = 0;
};

class ShareEncoder {
public:
    // Opens the encoder for a picture of this size unless it is open for that size; an error when it cannot be
    // opened. After a (re)opening the next frame is a keyframe.
    std::expected<void, common::Error> Fit(std::uint32_t width, std::uint32_t height);

    // Encodes a picture of the fitted size, the pointer drawn in when it shows on the picture. The frame's bytes
    // stay valid until the next call.
    std::expected<codec::Vp8EncodedFrame, common::Error> Encode(const platform::PixelBuffer& picture,
                                                                bool forceKeyframe, PointerPlacement pointer = {});

private:
    codec::Vp8VideoEncoder encoder_;
    std::uint32_t width_ = 0;  // 0 while not opened
    std::uint32_t height_ = 0;
    std::vector<std::uint8_t> withPointer_;
};

}  // namespace vorlyn::share
