// The synthetic camera picture of the meeting tests: a mark drawn, coded as a VP8 keyframe (with the zero padding a
// test may add behind it) and decoded reads back exactly, and a picture that is no pattern reads as none.

#include "tools/lan_peer/pattern_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/capture/codec/vp8_video_decoder.h"
#include "host/capture/codec/vp8_video_encoder.h"

namespace vorlyn::lanpeer {
namespace {

constexpr int kStride = kPatternWidth * 4;

// The picture as a receiver decodes it after VP8 coding at the synthetic camera's rate, `padBytes` zeros behind
// the coded frame.
std::vector<std::uint8_t> ThroughVp8(const std::vector<std::uint8_t>& picture, std::size_t padBytes) {
    codec::Vp8VideoEncoder encoder;
    EXPECT_TRUE(encoder.Initialize({.width = kPatternWidth, .height = kPatternHeight, .bitrateKbps = 300, .fps = 30,
                                    .threads = 1}));
    const auto coded = encoder.EncodeRgba(picture.data(), kStride, true);
    EXPECT_TRUE(coded && coded->keyframe);
    if (!coded) return {};
    std::vector<std::uint8_t> frame(coded->data, coded->data + coded->size);
    frame.resize(frame.size() + padBytes);
    codec::Vp8VideoDecoder decoder;
    EXPECT_TRUE(decoder.Initialize(kPatternWidth, kPatternHeight, 1));
    std::vector<std::uint8_t> decoded(picture.size());
    EXPECT_TRUE(decoder.DecodeToRgba(frame.data(), frame.size(), decoded.data(), kStride, kPatternWidth,
                                     kPatternHeight));
    return decoded;
}

TEST(PatternPictureTest, MarksSurviveVp8Coding) {
    const struct {
        PatternMark mark;
        std::size_t padBytes;
    } cases[] = {
        {{0, 0}, 0},          {{1, 31}, 0},       {{15, 7}, 96 * 1024},
        {{0xFFFE, 0xFFFF}, 0}, {{0xA5A5, 0x5A5A}, 0}, {{0x0100, 0x0001}, 4096},
    };
    for (const auto& [mark, padBytes] : cases) {
        const auto read = ReadPattern(kPatternWidth, kPatternHeight, ThroughVp8(DrawPattern(mark), padBytes));
        ASSERT_TRUE(read.has_value()) << mark.member << "/" << mark.frame;
        EXPECT_EQ(*read, mark);
    }
}

TEST(PatternPictureTest, PicturesThatAreNoPatternReadAsNone) {
    const std::vector<std::uint8_t> pattern = DrawPattern({7, 3});
    // One block of the id flipped: the check row no longer matches.
    std::vector<std::uint8_t> flipped = pattern;
    for (int y = 16; y < 32; ++y) {
        for (int x = 112; x < 128; ++x) {
            for (int channel = 0; channel < 3; ++channel) {
                std::uint8_t& value = flipped[(static_cast<std::size_t>(y) * kPatternWidth + x) * 4 + channel];
                value = static_cast<std::uint8_t>(255 - value);
            }
        }
    }
    const std::vector<std::uint8_t> grey(pattern.size(), 128);
    EXPECT_FALSE(ReadPattern(kPatternWidth, kPatternHeight, flipped));
    EXPECT_FALSE(ReadPattern(kPatternWidth, kPatternHeight, grey));
    EXPECT_FALSE(ReadPattern(kPatternWidth, kPatternHeight, std::span(pattern).first(pattern.size() - 1)));
    EXPECT_FALSE(ReadPattern(kPatternHeight, kPatternWidth, pattern));
    EXPECT_TRUE(ReadPattern(kPatternWidth, kPatternHeight, pattern));
}

}  // namespace
}  // namespace vorlyn::lanpeer
