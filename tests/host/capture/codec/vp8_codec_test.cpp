/*
 * Drives the VP8 encoder and decoder together on generated pictures and checks frame numbering,
 * keyframes, quality, size changes and error codes. CameraFrame gives repeatable input, the
 * encoder turns it into a packet, the decoder turns that back into pixels, and ColourPsnr compares
 * the two. Both objects need Initialize before use and again after Reset. Packets must reach a
 * decoder in the order they were encoded, since frames after a keyframe build on earlier ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "host/capture/codec/vp8_video_decoder.h"
#include "host/capture/codec/vp8_video_encoder.h"

namespace vorlyn::codec {
namespace {

using common::ErrorCategory;
using common::ErrorCode;

// A camera-like picture: smooth colour gradients, a bright disc and a dark square that move with the frame
// index, and mild sensor noise. Bytes B, G, R, A.
std::vector<std::uint8_t> CameraFrame(int width, int height, int index) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    // The seed depends on the index alone, so the same index and size give the same picture again,
    // while the noise differs between frames.
    std::mt19937 noise(static_cast<unsigned>(index) * 7919u + 1u);
    std::uniform_int_distribution<int> jitter(-3, 3);
    // At 640 x 360 the disc has radius 60, starts at column 160 and moves 6 pixels right per
    // index; the square has side 72 and moves 4 left and 3 down. So successive frames differ by
    // motion as well as noise.
    const int discX = width / 4 + index * 6;
    const int discY = height / 2;
    const int radius = height / 6;
    const int squareX = width / 2 - index * 4;
    const int squareY = height / 5 + index * 3;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int b = 40 + 160 * x / width;
            int g = 60 + 120 * y / height;
            int r = 200 - 120 * (x + y) / (width + height);
            const int dx = x - discX;
            const int dy = y - discY;
            if (dx * dx + dy * dy < radius * radius) {
                r = 235;
                g = 210;
                b = 90;
            }
            // Tested after the disc, so the square covers it where they overlap.
            if (x >= squareX && x < squareX + height / 5 && y >= squareY && y < squareY + height / 5) {
                r = g = b = 30;
            }
            std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            // Colours before noise lie between 30 and 235, so with noise of at most 3 the clamp
            // changes nothing here; it guards the narrowing cast if the colours are edited.
            pixel[0] = static_cast<std::uint8_t>(std::clamp(b + jitter(noise), 0, 255));
            pixel[1] = static_cast<std::uint8_t>(std::clamp(g + jitter(noise), 0, 255));
            pixel[2] = static_cast<std::uint8_t>(std::clamp(r + jitter(noise), 0, 255));
            pixel[3] = 255;
        }
    }
    return pixels;
}

// PSNR over the colour channels (alpha ignored).
double ColourPsnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double squared = 0;
    std::size_t samples = 0;
    // The second picture is read at the indices of the first, so it must be at least as long.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = static_cast<double>(a[i]) - b[i];
        squared += d * d;
        ++samples;
    }
    // Equal pictures would divide by zero; 99 is returned instead, above the thresholds used here.
    if (squared == 0) return 99.0;
    // A mean squared error of about 41 gives 32 dB and one of about 65 gives 30 dB, the two limits
    // used below. That is a root mean square error of roughly 6.4 and 8 levels.
    return 10.0 * std::log10(255.0 * 255.0 * samples / squared);
}

Vp8EncoderConfig Config(std::uint32_t width, std::uint32_t height) {
    Vp8EncoderConfig config;
    config.width = width;
    config.height = height;
    config.bitrateKbps = 3000;
    config.fps = 30;
    config.threads = 2;
    return config;
}

void ExpectCodecError(const common::Error& error, ErrorCode code) {
    EXPECT_EQ(error.code, code) << error.message;
    EXPECT_EQ(error.category, ErrorCategory::Codec);
}

TEST(Vp8Codec, RoundTripKeepsCameraPicturesAndNumbersFrames) {
    constexpr int kWidth = 640;
    constexpr int kHeight = 360;
    Vp8VideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(Config(kWidth, kHeight)));
    Vp8VideoDecoder decoder;
    ASSERT_TRUE(decoder.Initialize(kWidth, kHeight, 2));

    std::vector<std::uint8_t> decoded(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int index = 0; index < 8; ++index) {
        const auto source = CameraFrame(kWidth, kHeight, index);
        auto frame = encoder.EncodeRgba(source.data(), kWidth * 4, false);
        ASSERT_TRUE(frame) << frame.error().message;
        ASSERT_GT(frame->size, 0u);
        EXPECT_EQ(frame->pts, static_cast<std::uint64_t>(index));
        EXPECT_EQ(frame->keyframe, index == 0) << "frame " << index;
        // A copy, so the decoder reads memory the test owns and not the encoder's frame.
        const std::vector<std::uint8_t> packet(frame->data, frame->data + frame->size);
        ASSERT_TRUE(decoder.DecodeToRgba(packet.data(), packet.size(), decoded.data(), kWidth * 4, kWidth, kHeight));
        EXPECT_GT(ColourPsnr(source, decoded), 32.0) << "frame " << index;
    }

    // A fresh start must begin at pts 0 with a keyframe, although the call passes false and does
    // not ask for one.
    encoder.Reset();
    ASSERT_TRUE(encoder.Initialize(Config(kWidth, kHeight)));
    const auto source = CameraFrame(kWidth, kHeight, 0);
    auto restarted = encoder.EncodeRgba(source.data(), kWidth * 4, false);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->pts, 0u);
    EXPECT_TRUE(restarted->keyframe);
}

TEST(Vp8Codec, KeyframesComeWhenRequested) {
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    Vp8VideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(Config(kWidth, kHeight)));
    struct Step {
        bool request;
        bool force;
        bool keyframe;
    };
    // Step 0 is a keyframe because it is the first frame, step 2 asks through RequestKeyframe and
    // step 4 through the argument. The plain frame after each shows that a request serves one
    // frame and does not stick.
    const Step steps[] = {{false, false, true},  {false, false, false}, {true, false, true},
                          {false, false, false}, {false, true, true},   {false, false, false}};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        if (steps[i].request) encoder.RequestKeyframe();
        const auto source = CameraFrame(kWidth, kHeight, static_cast<int>(i));
        auto frame = encoder.EncodeRgba(source.data(), kWidth * 4, steps[i].force);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->keyframe, steps[i].keyframe) << "step " << i;
    }
}

TEST(Vp8Codec, FixedQuantizerTradesSizeForQuality) {
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    const auto source = CameraFrame(kWidth, kHeight, 0);
    Vp8VideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(Config(kWidth, kHeight)));
    // Forcing a keyframe keeps prediction from the previous picture out of the sizes, so the
    // quantizer is what sets them apart. The lambda returns a value, hence EXPECT_TRUE:
    // GoogleTest's ASSERT macros need a void function.
    auto keyframeSize = [&](int quantizer) {
        EXPECT_TRUE(encoder.SetQuantizer(quantizer));
        auto frame = encoder.EncodeRgba(source.data(), kWidth * 4, true);
        return frame ? frame->size : 0;
    };
    const std::size_t fine = keyframeSize(0);      // clamps to 1
    const std::size_t coarse = keyframeSize(200);  // clamps to 63
    EXPECT_GT(fine, 3 * coarse);
    ASSERT_TRUE(encoder.SetBitrate(0));
}

TEST(Vp8Codec, SizeChangeReopensAndDecoderFollows) {
    Vp8VideoEncoder encoder;
    Vp8VideoDecoder decoder;
    ASSERT_TRUE(decoder.Initialize(320, 240, 1));
    // The encoder is initialised again without Reset. The decoder is set up once, at 320 x 240,
    // and must take each new size from the keyframe that opens the stream. 641 x 359 covers odd
    // sides.
    for (const auto& [width, height] : {std::pair{320, 240}, std::pair{641, 359}, std::pair{160, 120}}) {
        ASSERT_TRUE(encoder.Initialize(Config(width, height)));
        const auto source = CameraFrame(width, height, 1);
        auto frame = encoder.EncodeRgba(source.data(), width * 4, false);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->keyframe);
        std::vector<std::uint8_t> decoded(static_cast<std::size_t>(width) * height * 4);
        ASSERT_TRUE(decoder.DecodeToRgba(frame->data, frame->size, decoded.data(), width * 4, width, height));
        EXPECT_GT(ColourPsnr(source, decoded), 30.0) << width << "x" << height;
    }
}

// The destination is sized exactly for the caller's width and height, so a conversion of the decoded picture
// into it at any other size would be caught by the address sanitizer or the sentinel check.
TEST(Vp8Codec, DecoderRefusesADestinationOfAnotherSize) {
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    Vp8VideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(Config(kWidth, kHeight)));
    const auto source = CameraFrame(kWidth, kHeight, 0);
    auto frame = encoder.EncodeRgba(source.data(), kWidth * 4, false);
    ASSERT_TRUE(frame);
    const std::vector<std::uint8_t> keyframe(frame->data, frame->data + frame->size);

    // Larger, smaller, and one pixel off in a single direction, so a check of one side alone or
    // just for buffers that are too small would not pass.
    const std::pair<int, int> wrongSizes[] = {{640, 480}, {160, 120}, {320, 239}, {321, 240}};
    for (const auto& [width, height] : wrongSizes) {
        Vp8VideoDecoder decoder;
        // The decoder is opened at the wrong size too, so setup and destination agree and the
        // refusal has to come from the size of the decoded picture.
        ASSERT_TRUE(decoder.Initialize(static_cast<unsigned>(width), static_cast<unsigned>(height), 1));
        std::vector<std::uint8_t> destination(static_cast<std::size_t>(width) * height * 4, 0xAB);
        auto result =
            decoder.DecodeToRgba(keyframe.data(), keyframe.size(), destination.data(), width * 4, width, height);
        ASSERT_FALSE(result) << width << "x" << height;
        ExpectCodecError(result.error(), ErrorCode::InvalidInput);
        EXPECT_EQ(std::count(destination.begin(), destination.end(), 0xAB),
                  static_cast<std::ptrdiff_t>(destination.size()));
    }
}

TEST(Vp8Codec, BadUseAndBadInputAreErrors) {
    constexpr int kWidth = 160;
    constexpr int kHeight = 120;
    const auto source = CameraFrame(kWidth, kHeight, 0);
    std::vector<std::uint8_t> destination(static_cast<std::size_t>(kWidth) * kHeight * 4);

    Vp8VideoEncoder encoder;
    ExpectCodecError(encoder.EncodeRgba(source.data(), kWidth * 4, false).error(), ErrorCode::NotReady);
    ExpectCodecError(encoder.SetBitrate(1000).error(), ErrorCode::NotReady);
    ExpectCodecError(encoder.SetQuantizer(10).error(), ErrorCode::NotReady);
    Vp8EncoderConfig unusable = Config(0, kHeight);
    // A failed Initialize must leave the encoder unusable, which the next call checks.
    ExpectCodecError(encoder.Initialize(unusable).error(), ErrorCode::CodecOpenFailed);
    ExpectCodecError(encoder.EncodeRgba(source.data(), kWidth * 4, false).error(), ErrorCode::NotReady);

    ASSERT_TRUE(encoder.Initialize(Config(kWidth, kHeight)));
    ExpectCodecError(encoder.EncodeRgba(nullptr, kWidth * 4, false).error(), ErrorCode::InvalidInput);
    // One byte short of a row, which takes 160 * 4 = 640 bytes.
    ExpectCodecError(encoder.EncodeRgba(source.data(), kWidth * 4 - 1, false).error(), ErrorCode::InvalidInput);
    auto first = encoder.EncodeRgba(source.data(), kWidth * 4, false);
    ASSERT_TRUE(first);
    // Copied because the encoder is reset next, while the decoder steps below still need the
    // bytes.
    const std::vector<std::uint8_t> keyframe(first->data, first->data + first->size);
    encoder.Reset();
    ExpectCodecError(encoder.EncodeRgba(source.data(), kWidth * 4, false).error(), ErrorCode::NotReady);

    Vp8VideoDecoder decoder;
    ExpectCodecError(
        decoder.DecodeToRgba(keyframe.data(), keyframe.size(), destination.data(), kWidth * 4, kWidth, kHeight).error(),
        ErrorCode::NotReady);
    // The destination passed to the refused calls below has the right size, so the null packet and
    // the short stride are each the sole reason for InvalidInput.
    ASSERT_TRUE(decoder.Initialize(kWidth, kHeight, 12));
    ExpectCodecError(decoder.DecodeToRgba(nullptr, 10, destination.data(), kWidth * 4, kWidth, kHeight).error(),
                     ErrorCode::InvalidInput);
    ExpectCodecError(
        decoder.DecodeToRgba(keyframe.data(), keyframe.size(), destination.data(), kWidth * 4 - 4, kWidth, kHeight)
            .error(),
        ErrorCode::InvalidInput);

    // A truncated keyframe is refused; the decoder stays usable for the next good keyframe.
    ExpectCodecError(decoder.DecodeToRgba(keyframe.data(), 5, destination.data(), kWidth * 4, kWidth, kHeight).error(),
                     ErrorCode::DecodeFailed);
    // The same decoder is used on purpose: a new one would hide any state left behind by the
    // failed call.
    ASSERT_TRUE(
        decoder.DecodeToRgba(keyframe.data(), keyframe.size(), destination.data(), kWidth * 4, kWidth, kHeight));
    EXPECT_GT(ColourPsnr(source, destination), 30.0);
    decoder.Reset();
    ExpectCodecError(
        decoder.DecodeToRgba(keyframe.data(), keyframe.size(), destination.data(), kWidth * 4, kWidth, kHeight).error(),
        ErrorCode::NotReady);
}

}  // namespace
}  // namespace vorlyn::codec
