#pragma once

// Real VP8 frames of a small moving picture, made with the project's encoder: a flat background of one colour
// with a dark square that moves one step per frame.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/capture/codec/vp8_video_encoder.h"

namespace vorlyn::call::testing {

// Bytes B, G, R of the background.
inline constexpr std::uint8_t kClipBlue = 200;
inline constexpr std::uint8_t kClipGreen = 120;
inline constexpr std::uint8_t kClipRed = 40;

class Vp8Clip {
public:
    Vp8Clip(int width, int height) : width_(width), height_(height) {
        codec::Vp8EncoderConfig config;
        config.width = static_cast<std::uint32_t>(width);
        config.height = static_cast<std::uint32_t>(height);
        config.fps = 30;
        config.threads = 1;
        config.quantizer = 12;
        opened_ = encoder_.Initialize(config).has_value();
        EXPECT_TRUE(opened_) << "the VP8 encoder did not open for " << width << "x" << height;
    }

    // The next frame of the clip; the first one and those asked for are keyframes. Empty when encoding failed.
    std::vector<std::uint8_t> Next(bool keyframe = false) {
        if (!opened_) return {};
        const std::vector<std::uint8_t> picture = Picture(index_++);
        const auto frame = encoder_.EncodeRgba(picture.data(), width_ * 4, keyframe);
        EXPECT_TRUE(frame.has_value() && frame->size > 0) << "the VP8 encoder gave no frame";
        if (!frame || frame->size == 0) return {};
        return {frame->data, frame->data + frame->size};
    }

private:
    std::vector<std::uint8_t> Picture(int index) const {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width_) * height_ * 4);
        const int side = height_ / 4;
        const int left = (index * 3) % (width_ - side);
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * width_ + x) * 4];
                const bool square = x >= left && x < left + side && y < side;
                pixel[0] = square ? 20 : kClipBlue;
                pixel[1] = square ? 20 : kClipGreen;
                pixel[2] = square ? 20 : kClipRed;
                pixel[3] = 255;
            }
        }
        return pixels;
    }

    int width_;
    int height_;
    int index_ = 0;
    bool opened_ = false;
    codec::Vp8VideoEncoder encoder_;
};

}  // namespace vorlyn::call::testing
