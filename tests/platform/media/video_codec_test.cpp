/*
 * Runs synthetic pictures through the H.264 and HEVC encoder sessions, checks the structure of the
 * Annex B bytes that come out, and decodes them again to measure the loss. DesktopPicture draws
 * BGRA, DesktopFrame turns it into NV12, NalTypes and TypesOf tell what a unit contains, and
 * Nv12Psnr compares a decoded picture with its source. Sessions carry state from frame to frame,
 * so units go to a decoder in the order they were encoded, beginning with a keyframe. The
 * parameterised suites run one body for both codecs, while the decoder tests at the end use H.264.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/media/bgra_to_nv12.h"
#include "platform/media/video_decoder.h"
#include "platform/media/video_encoder.h"

// The HEVC encoder library keeps a few small per-encoder allocations after it is closed; they are its own.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace vorlyn::platform {
namespace {

// A desktop-like picture: a flat light background, a title bar with a gradient, rows of small dark "glyphs"
// with hard edges, and a coloured panel. `scroll` shifts the text rows so successive frames differ.
std::vector<std::uint8_t> DesktopPicture(std::uint32_t width, std::uint32_t height, std::uint32_t scroll) {
    // Rows are packed without padding, so callers must pass width * 4 as the stride.
    std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4);
    auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        // Pixel (2, 1) of a 128 pixel wide picture starts at byte (1 * 128 + 2) * 4 = 520. There
        // is no bounds check here; the callers keep x and y inside the picture.
        std::uint8_t* p = &bgra[(std::size_t{y} * width + x) * 4];
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 255;
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            if (y < 40) {
                // Red climbs from 40 at the left edge to 159 at the right one (120 * 1279 / 1280
                // is 119 in integers), so it stays within a byte.
                put(x, y, static_cast<std::uint8_t>(40 + 120 * x / width), 70, static_cast<std::uint8_t>(160));
            } else if (x > width * 2 / 3 && y > height / 2) {
                put(x, y, 200, 120, 60);
            } else {
                put(x, y, 236, 236, 236);
            }
        }
    }
    // Glyph cells of 8 x 14 pixels with 1- or 2-pixel strokes, chosen by a fixed pseudo-random pattern.
    std::mt19937 pattern(7);
    // The first condition keeps the 14 pixel high cells inside the picture. At a height of 96
    // there are two text rows, at 60 and 80; a row at 100 would run past the end.
    for (std::uint32_t line = 60; line + 14 < height && line < height / 2 + 100; line += 20) {
        for (std::uint32_t cell = 16; cell + 8 < width * 2 / 3; cell += 9) {
            // One number is drawn per cell, before blanks are skipped, so a given cell has the
            // same glyph for every `scroll` value and differs in position alone.
            const unsigned shape = pattern();
            if (shape % 7 == 0) continue;  // a space
            // Moves the glyph by whole cells and wraps it at two thirds of the width. At width 128
            // the text area is 85 pixels, so with a scroll of 1 the cell at 16 lands at 25, and
            // the one at 79 lands at 88 % 85 = 3.
            const std::uint32_t x0 = (cell + scroll * 9) % (width * 2 / 3);
            for (std::uint32_t dy = 0; dy < 14; ++dy) {
                for (std::uint32_t dx = 0; dx < 8; ++dx) {
                    // A shape of 30 gives 30 % 4 = 2, so the stem covers columns 2 and 3, and (30
                    // >> 3) % 10 = 3, so the bar lies in row 5.
                    const bool stem = dx == (shape % 4) || dx == (shape % 4) + 1;
                    const bool bar = dy == 2 + (shape >> 3) % 10;
                    // A glyph that wraps close to the limit can reach up to seven pixels beyond
                    // the text area, hence the check against the picture width.
                    if ((stem || bar) && x0 + dx < width) put(x0 + dx, line + dy, 20, 20, 20);
                }
            }
        }
    }
    return bgra;
}

Nv12BufferRef DesktopFrame(std::uint32_t width, std::uint32_t height, std::uint32_t scroll) {
    const auto bgra = DesktopPicture(width, height, scroll);
    Nv12BufferRef frame = MakeNv12Buffer(width, height);
    BgraToNv12Converter converter;
    // Null means that either the allocation or the conversion failed. The null test has to come
    // first, because Convert is given the dereferenced frame.
    if (!frame || !converter.Convert(bgra.data(), std::size_t{width} * 4, *frame)) return nullptr;
    return frame;
}

// Pools the squared error of luma and chroma samples into one figure in decibels, so higher is
// closer. A mean squared error of 4 gives 10 * log10(65025 / 4), about 42.1. The loops run over
// the dimensions of `a`, so `b` must be at least as large.
double Nv12Psnr(const Nv12Buffer& a, const Nv12Buffer& b) {
    double squared = 0;
    std::size_t samples = 0;
    auto add = [&](const std::uint8_t* x, const std::uint8_t* y, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const double d = static_cast<double>(x[i]) - y[i];
            squared += d * d;
        }
        samples += count;
    };
    for (std::uint32_t row = 0; row < a.height; ++row) add(a.YRow(row), b.YRow(row), a.width);
    // NV12 has half as many chroma rows, but each is `width` bytes long because U and V alternate.
    // A frame thus adds width * height * 3 / 2 samples in total.
    for (std::uint32_t row = 0; row < a.height / 2; ++row) add(a.UvRow(row), b.UvRow(row), a.width);
    // Identical pictures would divide by zero; 99 lies above the thresholds used here.
    if (squared == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(samples) / squared);
}

// NAL unit types of an Annex B access unit, in order.
std::vector<int> NalTypes(std::span<const std::uint8_t> data, VideoCodec codec) {
    std::vector<int> types;
    // The bound guarantees a header byte after the start code, so a code at the very end of the
    // data is not counted. A four-byte code, 0 0 0 1, matches at its second zero and is found
    // once.
    for (std::size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            const std::uint8_t header = data[i + 3];
            // H.264 keeps the type in the low five bits, HEVC in the six bits above the lowest
            // one. So 0x67 is type 7 in H.264, and 0x40 is type 32 in HEVC.
            types.push_back(codec == VideoCodec::H264 ? (header & 0x1F) : ((header >> 1) & 0x3F));
            // Together with the loop's own increment this resumes at the header byte.
            i += 2;
        }
    }
    return types;
}

// The types are used differently: a keyframe must contain every parameter set listed, but just one
// of the slice types is enough.
struct StreamTypes {
    std::set<int> parameterSets;
    std::set<int> keyframeSlices;
};

StreamTypes TypesOf(VideoCodec codec) {
    // H.264: sequence and picture parameter sets, then the IDR slice.
    if (codec == VideoCodec::H264) return {{7, 8}, {5}};
    // HEVC: video, sequence and picture parameter sets, then the two kinds of IDR slice. Other
    // random access pictures, such as CRA (21), do not count as keyframes here.
    return {{32, 33, 34}, {19, 20}};
}

// Becomes part of test names, where GoogleTest accepts letters, digits and underscores, so no dot
// or hyphen may be added.
std::string CodecName(VideoCodec codec) { return codec == VideoCodec::H264 ? "H264" : "Hevc"; }

bool StartsWithStartCode(const std::vector<std::uint8_t>& data) {
    // Accepts both the three-byte and the four-byte start code. The size test comes first, which
    // makes reading data[3] valid and rules out a bare start code.
    return data.size() > 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1));
}

struct RoundTripCase {
    VideoCodec codec;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bitrateBps;
};

class VideoRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// One encoder and one decoder serve all five frames, so every delta is decoded against pictures
// that were themselves decoded. Frames 0 and 3 must be complete keyframes, with parameter sets in
// the same unit, so that a decoder could start at either.
TEST_P(VideoRoundTrip, EncodesDecodableAccessUnitsWithInBandParameterSets) {
    const RoundTripCase& c = GetParam();
    VideoEncoderConfig config;
    config.width = c.width;
    config.height = c.height;
    config.fps = 30;
    config.bitrateBps = c.bitrateBps;
    config.codec = c.codec;
    auto encoder = VideoEncoderSession::Open(config);
    ASSERT_TRUE(encoder) << encoder.error().detail;
    auto decoder = VideoDecoderSession::Open(c.codec);
    ASSERT_TRUE(decoder) << decoder.error().detail;

    const StreamTypes expected = TypesOf(c.codec);
    constexpr int kFrames = 5;
    constexpr int kForcedKeyframe = 3;
    for (int index = 0; index < kFrames; ++index) {
        const Nv12BufferRef source = DesktopFrame(c.width, c.height, static_cast<std::uint32_t>(index));
        ASSERT_TRUE(source);
        // Steps that are not plain frame numbers show that the timestamp is carried through
        // unchanged: frame 2 gets 1,666,666 and must come back with it.
        const std::int64_t pts = 1'000'000 + index * 333'333;
        auto units = (*encoder)->Encode(*source, pts, index == kForcedKeyframe);
        ASSERT_TRUE(units) << units.error().detail;
        // No reordering and no look-ahead: the frame's own access unit comes out of the same call.
        ASSERT_EQ(units->size(), 1u) << "frame " << index;
        const EncodedAccessUnit& unit = units->front();
        EXPECT_EQ(unit.pts, pts);
        EXPECT_TRUE(StartsWithStartCode(unit.data));

        // Frame 0 is a keyframe without being asked for, since there is nothing earlier to predict
        // from; frame 3 is one because Encode was told to force it.
        const bool keyframe = index == 0 || index == kForcedKeyframe;
        EXPECT_EQ(unit.keyframe, keyframe) << "frame " << index;
        const std::vector<int> types = NalTypes(unit.data, c.codec);
        for (const int parameterSet : expected.parameterSets) {
            // Compares two truth values, so it fails both when a keyframe lacks a set and when a
            // delta carries one.
            EXPECT_EQ(std::count(types.begin(), types.end(), parameterSet) > 0, keyframe)
                << "frame " << index << " parameter set " << parameterSet;
        }
        const bool hasKeySlice =
            std::any_of(types.begin(), types.end(), [&](int type) { return expected.keyframeSlices.contains(type); });
        EXPECT_EQ(hasKeySlice, keyframe) << "frame " << index;

        auto decoded = (*decoder)->DecodeToNv12(unit.data);
        ASSERT_TRUE(decoded) << decoded.error().detail;
        // The result has two layers: the outer one reports a decoding error, the inner pointer is
        // null when no picture came out. Here every unit must give its picture at once.
        ASSERT_TRUE(*decoded) << "no picture for frame " << index;
        // Fatal, because Nv12Psnr reads the decoded picture using the source's dimensions. The
        // 1080 line case also exercises cropping: H.264 codes whole 16 pixel macroblocks, so the
        // coded picture has 1088 rows.
        ASSERT_EQ((*decoded)->width, c.width);
        ASSERT_EQ((*decoded)->height, c.height);
        // 35 dB corresponds to a mean squared error of about 20.6 per sample.
        EXPECT_GT(Nv12Psnr(*source, **decoded), 35.0) << "frame " << index;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoRoundTrip,
                         ::testing::Values(RoundTripCase{VideoCodec::H264, 1280, 720, 6'000'000},
                                           RoundTripCase{VideoCodec::H264, 1920, 1080, 10'000'000},
                                           RoundTripCase{VideoCodec::Hevc, 1280, 720, 6'000'000},
                                           RoundTripCase{VideoCodec::Hevc, 1920, 1080, 10'000'000}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                             // Produces names such as H264_1280x720, which must be unique within
                             // the suite.
                             return CodecName(info.param.codec) + "_" + std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

class VideoBitrate : public ::testing::TestWithParam<VideoCodec> {};

// Busy, changing content keeps the encoder at its rate limit, so a lower target must show in the sizes.
TEST_P(VideoBitrate, LowerTargetShrinksAccessUnits) {
    constexpr std::uint32_t kWidth = 320;
    constexpr std::uint32_t kHeight = 240;
    VideoEncoderConfig config{.width = kWidth, .height = kHeight, .fps = 30, .bitrateBps = 4'000'000};
    config.codec = GetParam();
    auto encoder = VideoEncoderSession::Open(config);
    ASSERT_TRUE(encoder) << encoder.error().detail;
    // The generator lives outside the lambda and runs on across both batches, so later frames do
    // not repeat earlier ones.
    std::mt19937 noise(3);
    const Nv12BufferRef frame = MakeNv12Buffer(kWidth, kHeight);
    // A fatal assertion in here leaves the lambda but not the test. The size check on `after`
    // further down stops the test if the second batch was cut short.
    auto encodeBusyFrames = [&](int count, std::int64_t firstPts, std::vector<EncodedAccessUnit>& out) {
        for (int i = 0; i < count; ++i) {
            for (std::uint32_t row = 0; row < kHeight; ++row) {
                // Random luma cannot be predicted from the previous frame, so deltas stay
                // expensive. Chroma is held at 128, neutral grey.
                for (std::uint32_t x = 0; x < kWidth; ++x) frame->YRow(row)[x] = static_cast<std::uint8_t>(noise());
            }
            for (std::uint32_t row = 0; row < kHeight / 2; ++row) std::fill_n(frame->UvRow(row), kWidth, 128);
            auto units = (*encoder)->Encode(*frame, firstPts + i, false);
            ASSERT_TRUE(units) << units.error().detail;
            out.insert(out.end(), units->begin(), units->end());
        }
    };
    auto averageDeltaSize = [](const std::vector<EncodedAccessUnit>& units) {
        std::size_t total = 0, count = 0;
        for (const auto& unit : units) {
            // Keyframes are left out because they are coded without reference to earlier frames
            // and would blur the comparison of deltas, all the more as a rate change can add one.
            if (unit.keyframe) continue;
            total += unit.data.size();
            ++count;
        }
        return count == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(count);
    };

    std::vector<EncodedAccessUnit> before, after;
    encodeBusyFrames(6, 0, before);
    ASSERT_TRUE((*encoder)->SetBitrate(200'000));
    // Config reports the rate in force, not the one given to Open.
    EXPECT_EQ((*encoder)->Config().bitrateBps, 200'000u);
    // Timestamps go on from 100, above the 0 to 5 of the first batch, so they keep rising within
    // the session.
    encodeBusyFrames(6, 100, after);
    ASSERT_EQ(after.size(), 6u);
    // An HEVC session starts anew with a keyframe after a rate change. For H.264 the test leaves
    // open what kind of frame follows.
    if (GetParam() == VideoCodec::Hevc) {
        EXPECT_TRUE(after.front().keyframe);
    }
    // The target falls twentyfold, nominally from 16,667 to 833 bytes a frame at 30 frames a
    // second. A drop to under a third is asked for, which leaves room for rate control that has
    // not settled.
    EXPECT_LT(averageDeltaSize(after) * 3, averageDeltaSize(before));

    // Zero and one above the maximum are refused, and a refused call must leave the rate as it
    // was.
    ASSERT_FALSE((*encoder)->SetBitrate(0));
    ASSERT_FALSE((*encoder)->SetBitrate(kMaxVideoBitrateBps + 1));
    EXPECT_EQ((*encoder)->Config().bitrateBps, 200'000u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoBitrate, ::testing::Values(VideoCodec::H264, VideoCodec::Hevc),
                         [](const ::testing::TestParamInfo<VideoCodec>& info) { return CodecName(info.param); });

class VideoKeyframeInterval : public ::testing::TestWithParam<VideoCodec> {};

// With a spacing of 3 and nothing forced, keyframes fall on frames 0, 3 and 6. Seven frames are
// the fewest that show the interval recurring twice.
TEST_P(VideoKeyframeInterval, KeyframesRecurAtTheConfiguredSpacing) {
    VideoEncoderConfig config{.width = 128, .height = 96, .fps = 30, .keyframeIntervalFrames = 3};
    config.codec = GetParam();
    auto encoder = VideoEncoderSession::Open(config);
    ASSERT_TRUE(encoder) << encoder.error().detail;
    for (int index = 0; index < 7; ++index) {
        const Nv12BufferRef frame = DesktopFrame(128, 96, static_cast<std::uint32_t>(index));
        auto units = (*encoder)->Encode(*frame, index, false);
        ASSERT_TRUE(units) << units.error().detail;
        ASSERT_EQ(units->size(), 1u);
        EXPECT_EQ(units->front().keyframe, index % 3 == 0) << "frame " << index;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoKeyframeInterval, ::testing::Values(VideoCodec::H264, VideoCodec::Hevc),
                         [](const ::testing::TestParamInfo<VideoCodec>& info) { return CodecName(info.param); });

TEST(VideoEncoderSession, RefusesBadConfigurationsAndFrames) {
    struct BadConfig {
        const char* name;
        VideoEncoderConfig config;
        VideoCodecErrorKind kind;
    };
    // Members not named keep their defaults, so an entry is wrong in the respect its name states.
    // 641 is odd, which 4:2:0 chroma cannot halve; 7682 is even and so fails on the upper limit
    // instead. The error kinds separate values out of range (InvalidArgument) from codec and
    // profile choices that cannot be served (Unsupported). The software profile on its own is
    // fine, as the session opened below shows.
    const BadConfig cases[] = {
        {"odd width", {.width = 641, .height = 480}, VideoCodecErrorKind::InvalidArgument},
        {"zero height", {.width = 640, .height = 0}, VideoCodecErrorKind::InvalidArgument},
        {"bitrate too high",
         {.width = 640, .height = 480, .bitrateBps = kMaxVideoBitrateBps + 1},
         VideoCodecErrorKind::InvalidArgument},
        {"frame rate too high",
         {.width = 640, .height = 480, .fps = kMaxVideoFps + 1},
         VideoCodecErrorKind::InvalidArgument},
        {"too wide", {.width = 7682, .height = 480}, VideoCodecErrorKind::InvalidArgument},
        {"software HEVC",
         {.width = 640, .height = 480, .codec = VideoCodec::Hevc, .profile = EncoderProfile::Software},
         VideoCodecErrorKind::Unsupported},
        {"unknown codec",
         {.width = 640, .height = 480, .codec = static_cast<VideoCodec>(2)},
         VideoCodecErrorKind::Unsupported},
    };
    for (const BadConfig& bad : cases) {
        auto session = VideoEncoderSession::Open(bad.config);
        ASSERT_FALSE(session) << bad.name;
        EXPECT_EQ(session.error().kind, bad.kind) << bad.name;
    }

    auto session = VideoEncoderSession::Open({.width = 64, .height = 64, .profile = EncoderProfile::Software});
    ASSERT_TRUE(session) << session.error().detail;
    // 64 x 62 is a valid NV12 size, so the refusal comes from the mismatch with the session's 64 x
    // 64.
    const Nv12BufferRef wrongSize = MakeNv12Buffer(64, 62);
    auto refused = (*session)->Encode(*wrongSize, 0, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, VideoCodecErrorKind::InvalidArgument);
    const Nv12BufferRef right = MakeNv12Buffer(64, 64);
    auto accepted = (*session)->Encode(*right, 0, false);
    ASSERT_TRUE(accepted) << accepted.error().detail;
    ASSERT_EQ(accepted->size(), 1u);
    // The refused frame must not use up the session's opening keyframe: the first accepted frame
    // still has to be one.
    EXPECT_TRUE(accepted->front().keyframe);
}

TEST(VideoDecoderSession, SurvivesDamagedInputAndDecodesToBgra) {
    auto encoder = VideoEncoderSession::Open({.width = 128, .height = 96});
    ASSERT_TRUE(encoder);
    const auto bgra = DesktopPicture(128, 96, 0);
    const Nv12BufferRef frame = DesktopFrame(128, 96, 0);
    auto units = (*encoder)->Encode(*frame, 0, false);
    ASSERT_TRUE(units);
    ASSERT_EQ(units->size(), 1u);
    // Refers into `units`, as does the truncated span below, so `units` must stay alive and
    // unchanged until the last decode.
    const std::vector<std::uint8_t>& keyframe = units->front().data;

    auto decoder = VideoDecoderSession::Open(VideoCodec::H264);
    ASSERT_TRUE(decoder);
    // Empty input is an error of its own kind, distinct from a successful call that yields no
    // picture.
    auto empty = (*decoder)->DecodeToBgra({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, VideoCodecErrorKind::InvalidArgument);

    // Garbage and a truncated keyframe give an error or no picture, never a crash; the next keyframe decodes.
    std::vector<std::uint8_t> garbage(4096);
    std::mt19937 random(11);
    for (auto& byte : garbage) byte = static_cast<std::uint8_t>(random());
    // A leading start code makes the noise look like an Annex B unit, so the decoder has something
    // to parse.
    garbage[0] = garbage[1] = garbage[2] = 0;
    garbage[3] = 1;
    // Keeps the beginning of the keyframe and cuts off the last two thirds.
    const std::span<const std::uint8_t> truncated(keyframe.data(), keyframe.size() / 3);
    for (const std::span<const std::uint8_t> damaged : {std::span<const std::uint8_t>(garbage), truncated}) {
        auto result = (*decoder)->DecodeToBgra(damaged);
        // Both an error and a null picture are acceptable; if a picture does come out, it must
        // have the stream's width. The same decoder is used afterwards, so damaged input must not
        // leave it unusable.
        if (result) {
            EXPECT_TRUE(*result == nullptr || (*result)->width == 128);
        }
    }
    auto decoded = (*decoder)->DecodeToBgra(keyframe);
    ASSERT_TRUE(decoded) << decoded.error().detail;
    ASSERT_TRUE(*decoded);
    const PixelBuffer& picture = **decoded;
    ASSERT_EQ(picture.width, 128u);
    ASSERT_EQ(picture.height, 96u);
    double squared = 0;
    for (std::uint32_t y = 0; y < 96; ++y) {
        for (std::uint32_t x = 0; x < 128 * 4; ++x) {
            // Every fourth byte is alpha, which the decoder has to fill with 255. It stays out of
            // the error sum, which is why the sample count below has a factor of 3 and not 4.
            if (x % 4 == 3) {
                EXPECT_EQ(picture.Row(y)[x], 255);
                continue;
            }
            // The source is packed at 128 * 4 bytes a row, while the decoded picture is read
            // through Row and may have its own stride.
            const double d = static_cast<double>(picture.Row(y)[x]) - bgra[y * 128 * 4 + x];
            squared += d * d;
        }
    }
    // 128 * 96 * 3 = 36,864 samples. The reference is the BGRA original, so the figure includes
    // the loss from halving the chroma and converting colours both ways, besides that of the
    // codec.
    const double psnr = 10.0 * std::log10(255.0 * 255.0 * 128 * 96 * 3 / squared);
    EXPECT_GT(psnr, 30.0);
}

// Parameter sets given up front let the first slice decode without them in band; the configured range decides the
// conversion (the encoder signals video range, so a full-range override spreads the same samples differently).
TEST(VideoDecoderSession, TakesParameterSetsAndARangeFromItsOptions) {
    auto encoder = VideoEncoderSession::Open({.width = 128, .height = 96});
    ASSERT_TRUE(encoder);
    auto units = (*encoder)->Encode(*DesktopFrame(128, 96, 0), 0, false);
    ASSERT_TRUE(units && units->size() == 1);
    const std::vector<std::uint8_t>& keyframe = units->front().data;
    // Split the keyframe into its parameter sets and the rest.
    std::vector<std::uint8_t> sets;
    std::vector<std::uint8_t> slices;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 < keyframe.size(); ++i) {
        // Records where the payload begins, just after the three-byte code: a code at offset 0
        // gives 3.
        if (keyframe[i] == 0 && keyframe[i + 1] == 0 && keyframe[i + 2] == 1) starts.push_back(i + 3);
    }
    for (std::size_t n = 0; n < starts.size(); ++n) {
        // A unit ends where the next start code begins, three bytes before the next payload. If
        // that code has four bytes, its first zero stays at the end of this unit, where Annex B
        // permits trailing zeros.
        const std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : keyframe.size();
        const int type = keyframe[starts[n]] & 0x1F;
        // Everything other than types 7 and 8 goes to `slices`, including any supplemental units,
        // so the order within both groups is kept.
        std::vector<std::uint8_t>& into = type == 7 || type == 8 ? sets : slices;
        // The split removed the start codes, so each unit gets a three-byte one back; without it
        // the decoder could not tell the units apart.
        into.insert(into.end(), {0, 0, 1});
        into.insert(into.end(), keyframe.begin() + static_cast<std::ptrdiff_t>(starts[n]),
                    keyframe.begin() + static_cast<std::ptrdiff_t>(end));
    }
    ASSERT_FALSE(sets.empty());

    // Three decoders get identical bytes and differ in the range setting alone: taken from the
    // bitstream, forced to studio, forced to full.
    auto own = VideoDecoderSession::Open(VideoCodec::H264, {.parameterSets = sets});
    auto studio = VideoDecoderSession::Open(VideoCodec::H264, {.parameterSets = sets, .range = ColourRange::Studio});
    auto full = VideoDecoderSession::Open(VideoCodec::H264, {.parameterSets = sets, .range = ColourRange::Full});
    ASSERT_TRUE(own && studio && full);
    PixelBufferPool pool;
    // The other two calls pass no pool, so the single allocation checked at the end must be this
    // picture's.
    auto ownPicture = (*own)->DecodeToBgra(slices, &pool);
    auto studioPicture = (*studio)->DecodeToBgra(slices);
    auto fullPicture = (*full)->DecodeToBgra(slices);
    ASSERT_TRUE(ownPicture && *ownPicture) << (ownPicture ? "no picture" : ownPicture.error().detail);
    ASSERT_TRUE(studioPicture && *studioPicture && fullPicture && *fullPicture);
    EXPECT_FALSE((*own)->BitstreamFullRange());
    // 128 * 4 * 96 = 49,152 bytes, compared as one run. This relies on rows without padding, that
    // is, a bytesPerRow of 512.
    const std::size_t bytes = 128 * 4 * 96;
    // The stream signals video range, so following it must match the studio override byte for
    // byte, while the full-range override must differ.
    EXPECT_TRUE(std::equal((*ownPicture)->data, (*ownPicture)->data + bytes, (*studioPicture)->data));
    EXPECT_FALSE(std::equal((*ownPicture)->data, (*ownPicture)->data + bytes, (*fullPicture)->data));
    EXPECT_EQ(pool.Allocations(), 1u);
}

// With damaged pictures refused, a corrupted delta never comes out as a picture.
TEST(VideoDecoderSession, RefusesConcealedPicturesWhenAsked) {
    auto encoder = VideoEncoderSession::Open({.width = 128, .height = 96});
    ASSERT_TRUE(encoder);
    std::vector<std::vector<std::uint8_t>> stream;
    for (std::uint32_t i = 0; i < 3; ++i) {
        auto units = (*encoder)->Encode(*DesktopFrame(128, 96, i), i, false);
        ASSERT_TRUE(units && units->size() == 1);
        stream.push_back(units->front().data);
    }
    auto strict = VideoDecoderSession::Open(VideoCodec::H264, {.refuseDamagedPictures = true});
    ASSERT_TRUE(strict);
    // The intact keyframe goes first, so the damaged delta has its reference and the corruption is
    // the one thing wrong with it.
    ASSERT_TRUE((*strict)->DecodeToBgra(stream[0]));
    std::vector<std::uint8_t> damaged = stream[1];
    // Leaves the start code and header in the first half alone, so the unit is still recognised as
    // a slice. XOR with a nonzero value is certain to change every byte it touches.
    for (std::size_t i = damaged.size() / 2; i < damaged.size(); ++i) damaged[i] ^= 0xA5;
    auto result = (*strict)->DecodeToBgra(damaged);
    // Either outcome counts as refusal: an error, or success without a picture.
    EXPECT_TRUE(!result || *result == nullptr) << "a damaged delta came out as a picture";
}

}  // namespace
}  // namespace vorlyn::platform
