#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "foundation/error.h"

namespace vorlyn::codec {

struct Vp8EncoderConfig {
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::uint32_t bitrateKbps = 4000;  // 0 means 4000
    std::uint32_t fps = 60;            // time base 1/fps; 0 means 60
    std::int32_t cpuUsed = 8;
    std::uint32_t threads = 4;         // 0 means the processor count clamped to 2..8
    std::uint8_t constantBitrate = 1;  // rate control without a fixed quantizer: 1 CBR, 0 VBR
    std::int32_t quantizer = 0;        // above 0 pins min and max quantizer (capped at 63) and forces CBR
};

// Borrowed view of one encoded frame. The bytes belong to the encoder and stay valid until its next
// EncodeRgba, Initialize or Reset, or its destruction. Empty when the encoder dropped the frame.
struct Vp8EncodedFrame {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool keyframe = false;
    std::uint64_t pts = 0;
};

// VP8 real-time encoder for 32-bit pictures in B, G, R, A byte order, converted to full-range BT.601 4:2:0 first.
// Not thread-safe: one thread uses an instance at a time. Every error has the codec category.
class Vp8VideoEncoder {
public:
    Vp8VideoEncoder();
    ~Vp8VideoEncoder();
    Vp8VideoEncoder(const Vp8VideoEncoder&) = delete;
    Vp8VideoEncoder& operator=(const Vp8VideoEncoder&) = delete;

    // (Re)opens the encoder; the next frame is a keyframe and presentation numbers restart at 0.
    std::expected<void, common::Error> Initialize(const Vp8EncoderConfig& config);

    // The picture must have the configured size; stride is in bytes and at least width * 4.
    std::expected<Vp8EncodedFrame, common::Error> EncodeRgba(const std::uint8_t* pixels, int stride,
                                                             bool forceKeyframe);

    // Pins the quantizer range to the value clamped to 1..63.
    std::expected<void, common::Error> SetQuantizer(int quantizer);
    // Target bit rate in kbit/s; 0 means 4000.
    std::expected<void, common::Error> SetBitrate(unsigned bitrateKbps);
    void RequestKeyframe();
    // Closes the encoder; Initialize is needed again before encoding.
    void Reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlyn::codec
