/*
 * Drives the Annex B splitter and the video decoder from raw bytes to the pictures a sink
 * receives. Parameter sets reach the decoder through Configure or in band through Decode, and once
 * both are there it builds a session and reports Ready. A slice decoded after that ends either as
 * a picture handed to the sink or as a counted error. Several tests inject a ScriptedNative, which
 * records the sessions and samples it is given and answers from a script. The last test uses a
 * default-constructed decoder on an encoded stream instead.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/viewer/video_fixtures.h"
#include "viewer/mac_video_decoder.h"

namespace vorlyn {
namespace {

using test::AnnexB;
using test::ScriptedNative;

using test::kIdr;
using test::kPps;
using test::kSlice;
using test::kSps;

// The expected types and lengths are parallel: entry i of both describes the i-th unit found. The
// hevc flag decides how the type is read from a unit's first byte.
struct SplitCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool hevc;
    std::vector<std::uint8_t> types;
    std::vector<std::size_t> lengths;
};

class SplitAnnexBTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitAnnexBTest, FindsEveryUnitBetweenStartCodes) {
    const SplitCase& c = GetParam();
    std::vector<std::uint8_t> types;
    std::vector<std::size_t> lengths;
    // The results are compared as whole vectors, so a missing, extra or reordered unit fails as
    // well as a wrong value.
    for (const NalUnit& unit : SplitAnnexB(c.bytes.data(), c.bytes.size(), c.hevc)) {
        types.push_back(unit.type);
        lengths.push_back(unit.length);
    }
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(lengths, c.lengths);
}

// Lengths include the header byte but not the start code, so 67 42 counts 2. H.264 keeps the type
// in the low five bits (0x67 & 0x1F = 7), while HEVC keeps it in the six bits above the lowest
// (0x40 >> 1 = 32, 0x26 >> 1 = 19). In EmptyUnitsSkipped two start codes touch, and only 41 9A
// comes out, as type 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitAnnexBTest,
    testing::Values(
        // 00 00 00 01 67 .. 00 00 01 68 .. 00 00 00 01 65 ..: the zero before the 4-byte code is not the PPS's.
        SplitCase{"MixedStartCodes",
                  {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88, 0x84},
                  false,
                  {7, 8, 5},
                  {2, 2, 3}},
        SplitCase{"HevcTypes", {0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x42, 0x01, 0, 0, 1, 0x26, 0x01}, true, {32, 33, 19},
                  {2, 2, 2}},
        SplitCase{"EmptyUnitsSkipped", {0, 0, 1, 0, 0, 1, 0x41, 0x9A}, false, {1}, {2}},
        SplitCase{"NoStartCode", {0x65, 0x88, 0x84, 0x00, 0x10}, false, {}, {}},
        SplitCase{"ShorterThanFour", {0, 0, 1}, false, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MacVideoDecoder, RefusesCodecsItCannotTake) {
    test::LogCapture log;
    MacVideoDecoder decoder;
    // The next test passes the same values with codec 1 and is accepted, so the codec number is
    // what decides here.
    EXPECT_FALSE(decoder.Configure(2, nullptr, 0, 64, 32, 1, 0));
    EXPECT_TRUE(log.Contains("[VIDEO] Host offers unsupported codec 2."));
    EXPECT_TRUE(MacVideoDecoder::SupportsHardwareCodec(1));
    EXPECT_FALSE(MacVideoDecoder::SupportsHardwareCodec(0));
}

TEST(MacVideoDecoder, KeepsItsSessionForTheSameSizeAndRebuildsForANewOne) {
    ScriptedNative native;
    MacVideoDecoder decoder(native.Factory());
    const auto sets = AnnexB({kSps, kPps});
    // Configure succeeds without parameter sets, so its result alone does not mean that a session
    // exists; Ready tells that.
    EXPECT_TRUE(decoder.Configure(1, nullptr, 0, 64, 32, 1, 0));
    EXPECT_FALSE(decoder.Ready());  // waiting for parameter sets
    ASSERT_TRUE(decoder.Configure(1, sets.data(), sets.size(), 64, 32, 1, 0));
    EXPECT_TRUE(decoder.Ready());
    EXPECT_EQ(native.builtWith.back(), sets);  // SPS then PPS, behind start codes
    // Only the sixth argument differs from the call before, and that is no reason to build a
    // second session.
    ASSERT_TRUE(decoder.Configure(1, sets.data(), sets.size(), 64, 32, 2, 0));
    EXPECT_EQ(native.sessionsBuilt, 1);
    // A new size drops the session and its sets; the configuration's own sets build the next one.
    ASSERT_TRUE(decoder.Configure(1, nullptr, 0, 128, 64, 3, 0));
    EXPECT_FALSE(decoder.Ready());
    ASSERT_TRUE(decoder.Configure(1, sets.data(), sets.size(), 128, 64, 3, 0));
    EXPECT_EQ(native.sessionsBuilt, 2);
    decoder.Reset();
    EXPECT_FALSE(decoder.Ready());
}

TEST(MacVideoDecoder, BuildsFromInBandSetsAndDecodesOnlyTheSlices) {
    ScriptedNative native;
    MacVideoDecoder decoder(native.Factory());
    std::vector<std::int64_t> times;
    decoder.SetFrameSink([&](const std::uint8_t*, std::uint32_t, std::uint32_t, std::int64_t time) {
        times.push_back(time);
    });
    ASSERT_TRUE(decoder.Configure(1, nullptr, 0, 64, 32, 1, 0));
    const auto slice = AnnexB({kSlice});
    // A slice that arrives before any parameter sets cannot be decoded and is refused.
    EXPECT_FALSE(decoder.Decode(slice.data(), slice.size(), false, 5));  // no session yet
    const auto setsOnly = AnnexB({kSps, kPps});
    // A unit run holding only parameter sets counts as success: it builds the session but passes
    // no sample to the native side and yields no picture.
    EXPECT_TRUE(decoder.Decode(setsOnly.data(), setsOnly.size(), false, 6));
    EXPECT_TRUE(decoder.Ready());
    EXPECT_TRUE(native.samples.empty());

    // The keyframe repeats the sets the session was built from. They are stripped, so the native
    // sample is the IDR unit alone, and only time 7 reaches the sink because calls 5 and 6 gave no
    // picture.
    const auto keyframe = AnnexB({kSps, kPps, kIdr});
    ASSERT_TRUE(decoder.Decode(keyframe.data(), keyframe.size(), true, 7));
    ASSERT_EQ(native.samples.size(), 1u);
    EXPECT_EQ(native.samples[0], AnnexB({kIdr}));
    EXPECT_EQ(native.sessionsBuilt, 1);  // unchanged sets keep the session
    EXPECT_EQ(times, std::vector<std::int64_t>{7});
    EXPECT_EQ(decoder.FramesDecoded(), 1u);
}

TEST(MacVideoDecoder, CountsFailuresAndPicturesNobodyTook) {
    ScriptedNative native;
    // The script covers the first two decodes; the third runs past its end and gets a picture.
    native.script = {ScriptedNative::Answer::Failure, ScriptedNative::Answer::NoPicture};
    MacVideoDecoder decoder(native.Factory());
    const auto sets = AnnexB({kSps, kPps});
    ASSERT_TRUE(decoder.Configure(1, sets.data(), sets.size(), 64, 32, 1, 0));
    const auto slice = AnnexB({kSlice});
    EXPECT_FALSE(decoder.Decode(slice.data(), slice.size(), false, 1));  // native failure
    EXPECT_FALSE(decoder.Decode(slice.data(), slice.size(), false, 2));  // no picture
    EXPECT_FALSE(decoder.Decode(slice.data(), slice.size(), false, 3));  // a picture, but no sink
    // All three outcomes count as errors, and a picture that no sink takes does not count as
    // decoded.
    EXPECT_EQ(decoder.DecodeErrors(), 3u);
    EXPECT_EQ(decoder.FramesDecoded(), 0u);
    // Three bytes cannot hold a start code and a unit, so the call fails before there is anything
    // to decode and the error count stays at 3.
    EXPECT_FALSE(decoder.Decode(slice.data(), 3, false, 4));  // too short to hold a unit
    EXPECT_EQ(decoder.DecodeErrors(), 3u);
}

TEST(MacVideoDecoder, RepacksPaddedRowsForTheFrameSink) {
    ScriptedNative native;
    native.width = 1916;
    native.height = 2;
    // A row of 1916 pixels needs 1916 * 4 = 7664 bytes, so 7680 leaves 16 bytes of padding behind
    // each row.
    native.bytesPerRow = 7680;
    MacVideoDecoder decoder(native.Factory());
    std::vector<std::uint8_t> seen;
    decoder.SetFrameSink([&](const std::uint8_t* bgra, std::uint32_t w, std::uint32_t h, std::int64_t) {
        // The sink is given no row stride, so one run of w * 4 * h bytes is right only if the rows
        // arrive packed.
        seen.assign(bgra, bgra + std::size_t{w} * 4 * h);
    });
    const auto keyframe = AnnexB({kSps, kPps, kIdr});
    ASSERT_TRUE(decoder.Configure(1, nullptr, 0, 1916, 2, 1, 0));
    ASSERT_TRUE(decoder.Decode(keyframe.data(), keyframe.size(), true, 1));
    ASSERT_EQ(seen.size(), 2u * 7664);
    // The padding (0xEE) is gone: both rows are the picture's bytes only.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0xEE), 0);
}

// The software decoder end to end: a real stream, configured from its parameter sets, decodes picture for picture
// into pooled buffers that the pixel-buffer sink keeps without a copy; a damaged unit is an error, not a picture.
TEST(MacVideoDecoder, DecodesARealStreamIntoBuffersTheSinkKeeps) {
    constexpr std::uint32_t kWidth = 128;
    constexpr std::uint32_t kHeight = 64;
    // Five frames are decoded intact and the sixth is kept back to be damaged.
    const std::vector<test::EncodedFrame> frames = test::EncodeMovingStream(kWidth, kHeight, 6);
    ASSERT_EQ(frames.size(), 6u);
    ASSERT_TRUE(frames[0].keyframe);
    MacVideoDecoder decoder;
    std::vector<platform::PixelBufferRef> kept;
    decoder.SetPixelBufferSink([&](const platform::PixelBufferRef& buffer, std::uint32_t, std::uint32_t, std::int64_t) {
        // Keeping a reference holds the buffer out of the pool, which the later comparison of data
        // pointers relies on.
        kept.push_back(buffer);
        return true;
    });
    const auto sets = test::ParameterSetsOf(frames[0].accessUnit);
    ASSERT_TRUE(decoder.Configure(1, sets.data(), sets.size(), kWidth, kHeight, 1, 2));
    ASSERT_TRUE(decoder.Ready());
    for (std::size_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(decoder.Decode(frames[i].accessUnit.data(), frames[i].accessUnit.size(), frames[i].keyframe,
                                   static_cast<std::int64_t>(i)))
            << "frame " << i;
        // The picture must be delivered before Decode returns, since it is read right after the
        // call.
        ASSERT_EQ(kept.size(), i + 1);
        const platform::PixelBuffer& picture = *kept.back();
        ASSERT_EQ(picture.width, kWidth);
        ASSERT_EQ(picture.height, kHeight);
        // The codec is lossy, so closeness is asked for rather than equality: 35 dB is a mean
        // squared error of about 20.6, or 4.5 levels per sample.
        EXPECT_GT(test::BgraPsnr({picture.data, picture.bytesPerRow * kHeight}, frames[i].source), 35.0)
            << "frame " << i;
    }
    // Every picture is its own buffer (the sink still holds them all).
    for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_NE(kept[i]->data, kept[i - 1]->data);

    std::vector<std::uint8_t> damaged = frames[5].accessUnit;
    // The first third stays intact so the unit is still recognised; XOR with a nonzero value
    // changes each byte after that.
    for (std::size_t i = damaged.size() / 3; i < damaged.size(); ++i) damaged[i] ^= 0x5A;
    const std::uint64_t errors = decoder.DecodeErrors();
    const bool decoded = decoder.Decode(damaged.data(), damaged.size(), false, 5);
    EXPECT_FALSE(decoded);
    EXPECT_EQ(decoder.DecodeErrors(), errors + 1);
}

}  // namespace
}  // namespace vorlyn
