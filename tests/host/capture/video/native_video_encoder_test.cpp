/*
 * Encodes synthetic NV12 frames, splits the Annex B output into NAL units and feeds it to a
 * decoder, so that keyframes, timestamps and parameter sets are checked on a real stream. Each
 * frame carries a generation number that comes back with its unit, which ties output to input even
 * when the encoder is a frame late. The later tests drive the smaller classes directly, the output
 * queue, the health trackers and the generation map, with made-up times in place of a clock.
 * Encoder timestamps count in steps of 100 ns, while the trackers take times in milliseconds and
 * durations in microseconds.
 */
#include "host/capture/video/native_video_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "host/capture/video/parameter_sets.h"
#include "platform/media/video_decoder.h"
#include "platform/media/video_encoder.h"
#include "tests/support/log_capture.h"

// The HEVC encoder library keeps a few small per-encoder allocations after it is closed; they are its own.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this hook up by its C name, so it must keep C linkage. The pattern
    // silences leaks whose allocation stack passes through that library; leaks elsewhere are still
    // reported.
    return "leak:libx265.so\n";
}

namespace vorlyn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Both sides are even because NV12 halves the chroma in each direction. The wrong-size test spells
// out 128x96 in its expected log line, so that text must follow a change here.
constexpr std::uint32_t kWidth = 128;
constexpr std::uint32_t kHeight = 96;

// A moving gradient so that successive frames differ.
platform::Nv12BufferRef Frame(std::uint32_t width, std::uint32_t height, std::uint32_t index) {
    auto frame = platform::MakeNv12Buffer(width, height);
    if (!frame) return nullptr;
    for (std::uint32_t row = 0; row < height; ++row) {
        // Luma stays within 16 to 215, so the cast cannot wrap. Each index adds 7 before the
        // modulo: the top left pixel is 16 in frame 0 and 23 in frame 1.
        for (std::uint32_t x = 0; x < width; ++x)
            frame->YRow(row)[x] = static_cast<std::uint8_t>(16 + (x + row + index * 7) % 200);
    }
    // Half the rows but the full width in bytes, since each chroma row holds interleaved U and V
    // samples.
    for (std::uint32_t row = 0; row < height / 2; ++row) {
        for (std::uint32_t x = 0; x < width; ++x)
            frame->UvRow(row)[x] = static_cast<std::uint8_t>(100 + (x + index) % 50);
    }
    return frame;
}

struct Nal {
    std::size_t startCodeLength;
    int type;
};

// NAL units of an Annex B unit with the length of the start code in front of each.
std::vector<Nal> NalUnits(const Bytes& data, bool hevc) {
    std::vector<Nal> units;
    // Written as a sum because size() - 3 would wrap for short input. The bound also guarantees a
    // header byte, so a start code at the very end is not counted.
    for (std::size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        // The match is on 00 00 01, and a zero just before it makes the start code four bytes
        // long. For 00 00 00 01 67 the match is at i = 1 and data[0] is 0, so the length is 4.
        const std::size_t length = i > 0 && data[i - 1] == 0 ? 4 : 3;
        // HEVC keeps the type in bits 1 to 6 and H.264 in the low five bits: 0x40 gives 32 (VPS),
        // 0x67 gives 7 (SPS).
        units.push_back({length, hevc ? (data[i + 3] >> 1) & 0x3F : data[i + 3] & 0x1F});
        // Together with the loop's own increment this lands on the header byte.
        i += 2;
    }
    return units;
}

struct CodecCase {
    std::string name;
    std::uint8_t codec;
    bool software;
    std::vector<int> leadingTypes;  // parameter sets in front of a keyframe
};

// googletest finds this by argument-dependent lookup and prints the case name in failures instead
// of a dump of the struct's bytes.
void PrintTo(const CodecCase& c, std::ostream* out) {
    *out << c.name;
}

class NativeEncoderRoundTrip : public ::testing::TestWithParam<CodecCase> {};

TEST_P(NativeEncoderRoundTrip, KeyframeFirstWithParameterSetsThenOneUnitPerFrame) {
    const CodecCase& c = GetParam();
    const bool hevc = c.codec == kVideoCodecHevc;
    MacNativeVideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(kWidth, kHeight, 30, 500'000, c.codec, c.software));
    // The loop below tolerates a delay of one frame at most, so a larger verified delay is
    // rejected here first.
    EXPECT_GE(encoder.VerifiedMaxFrameDelay(), 0);
    EXPECT_LE(encoder.VerifiedMaxFrameDelay(), 1);
    auto decoder = platform::VideoDecoderSession::Open(hevc ? platform::VideoCodec::Hevc : platform::VideoCodec::H264);
    ASSERT_TRUE(decoder);

    constexpr std::uint64_t kFrames = 6;
    constexpr std::uint64_t kForced = 4;
    std::vector<std::uint64_t> generationsOut;
    for (std::uint64_t index = 0; index < kFrames; ++index) {
        Bytes au;
        bool keyframe = false;
        std::int64_t pts = -1;
        std::uint64_t generation = 0;
        // Steps of 333,333 ticks of 100 ns are about 33.3 ms, which matches the 30 fps passed to
        // Initialize.
        const std::int64_t submittedPts = 1'000'000 + static_cast<std::int64_t>(index) * 333'333;
        const bool produced =
            encoder.EncodeFrame(Frame(kWidth, kHeight, static_cast<std::uint32_t>(index)), submittedPts,
                                index == kForced, au, keyframe, &pts, 100 + index, &generation);
        // No unit is acceptable here because of the allowed delay. A frame that is truly lost
        // shows up in the count after the loop.
        if (!produced) continue;
        generationsOut.push_back(generation);
        // At most one frame of delay: the unit out is this frame's or the one before.
        ASSERT_GE(generation + 1, 100 + index);
        // Timestamps come back cut to whole microseconds. Generation 101 was submitted at
        // 1,333,333 and is expected at 1,333,330.
        EXPECT_EQ(pts, (1'000'000 + static_cast<std::int64_t>(generation - 100) * 333'333) / 10 * 10);

        const auto units = NalUnits(au, hevc);
        ASSERT_FALSE(units.empty());
        for (const Nal& unit : units) EXPECT_EQ(unit.startCodeLength, 4u) << "every NAL unit behind 00 00 00 01";
        // Frame 0 opens the stream and frame 4 was forced, so generations 100 and 104 are
        // keyframes and a keyframe anywhere else is an error.
        const bool expectKeyframe = generation == 100 || generation == 100 + kForced;
        EXPECT_EQ(keyframe, expectKeyframe) << "generation " << generation;
        if (keyframe) {
            // Must be an assertion that stops the test, as the next loop indexes units by the
            // expected types.
            ASSERT_GE(units.size(), c.leadingTypes.size());
            for (std::size_t i = 0; i < c.leadingTypes.size(); ++i) EXPECT_EQ(units[i].type, c.leadingTypes[i]);
            Bytes header;
            // The header the encoder reports has to equal, byte for byte, the parameter sets cut
            // out of the keyframe itself.
            ASSERT_TRUE(encoder.GetSequenceHeader(header));
            Bytes extracted;
            ASSERT_TRUE(hevc ? ExtractVpsSpsPps(au.data(), au.size(), extracted)
                             : ExtractSpsPps(au.data(), au.size(), extracted));
            EXPECT_EQ(header, extracted);
        }
        // Units go through one decoder in output order because the frames between keyframes refer
        // to earlier pictures. A decode error and a successful call without a picture are told
        // apart by the two assertions.
        auto picture = (*decoder)->DecodeToNv12(au);
        ASSERT_TRUE(picture) << picture.error().detail;
        ASSERT_NE(*picture, nullptr);
        EXPECT_EQ((*picture)->width, kWidth);
    }
    // Drains units that EncodeFrame did not hand back. They add to the generation list but are not
    // decoded.
    Bytes rest;
    bool keyframe = false;
    std::uint64_t generation = 0;
    while (encoder.PopNextAu(rest, keyframe, nullptr, &generation)) generationsOut.push_back(generation);
    ASSERT_EQ(generationsOut.size(), kFrames);
    // Together with the size check this proves that 100 to 105 each came out once and in order.
    for (std::uint64_t i = 0; i < kFrames; ++i) EXPECT_EQ(generationsOut[i], 100 + i);
    EXPECT_FALSE(encoder.ConsumeDropFlag());
    EXPECT_FALSE(encoder.Failed(0, true));
}

// Software HEVC is absent because Initialize refuses it, as the next test shows. The lambda turns
// the case name into the test name suffix, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Codecs, NativeEncoderRoundTrip,
                         ::testing::Values(CodecCase{"HardwareH264", kVideoCodecH264, false, {7, 8}},
                                           CodecCase{"SoftwareH264", kVideoCodecH264, true, {7, 8}},
                                           CodecCase{"HardwareHevc", kVideoCodecHevc, false, {32, 33, 34}}),
                         [](const auto& info) { return info.param.name; });

TEST(NativeVideoEncoder, RefusesImpossibleConfigurations) {
    MacNativeVideoEncoder encoder;
    EXPECT_FALSE(encoder.Initialize(kWidth, kHeight, 30, 0, kVideoCodecHevc, true)) << "software HEVC";
    EXPECT_FALSE(encoder.Initialize(0, kHeight, 30, 0, kVideoCodecH264, false));
    // The other arguments are acceptable, so the odd width alone causes the refusal: 4:2:0 chroma
    // needs an even width.
    EXPECT_FALSE(encoder.Initialize(kWidth + 1, kHeight, 30, 0, kVideoCodecH264, false)) << "odd width";
    EXPECT_FALSE(encoder.Initialized());
    Bytes au;
    bool keyframe = false;
    // Encoding after failed initialisation must return false, not touch an encoder that was not
    // set up.
    EXPECT_FALSE(encoder.EncodeFrame(Frame(kWidth, kHeight, 0), 10, false, au, keyframe, nullptr, 1, nullptr));
}

TEST(NativeVideoEncoder, DefaultsAndUnknownCodecMeanH264) {
    MacNativeVideoEncoder encoder;
    // Frame rate 0 and bitrate 0 ask for the defaults, and codec 9 falls back to H.264.
    ASSERT_TRUE(encoder.Initialize(kWidth, kHeight, 0, 0, 9, false));
    EXPECT_EQ(encoder.Codec(), kVideoCodecH264);
    EXPECT_EQ(encoder.Fps(), 60u);
    std::uint32_t bitrate = 0;
    // Starts at 1 so that the check for 0 proves the query writes it.
    std::uint32_t reserved = 1;
    ASSERT_TRUE(encoder.QueryRateControl(bitrate, reserved));
    EXPECT_EQ(bitrate, 2'500'000u);
    EXPECT_EQ(reserved, 0u);
}

TEST(NativeVideoEncoder, RepeatedPtsMovesOneMicrosecondLater) {
    MacNativeVideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(kWidth, kHeight, 30, 500'000, kVideoCodecH264, false));
    // Output times must keep rising. The repeat becomes 5,000,010, and 4,000,000, though earlier,
    // follows the last output time and becomes 5,000,020.
    const std::int64_t submitted[] = {5'000'000, 5'000'000, 4'000'000};
    const std::int64_t expected[] = {5'000'000, 5'000'010, 5'000'020};
    for (std::size_t i = 0; i < std::size(submitted); ++i) {
        Bytes au;
        bool keyframe = false;
        std::int64_t pts = 0;
        ASSERT_TRUE(encoder.EncodeFrame(Frame(kWidth, kHeight, static_cast<std::uint32_t>(i)), submitted[i], false, au,
                                        keyframe, &pts, i + 1, nullptr));
        EXPECT_EQ(pts, expected[i]);
    }
}

TEST(NativeVideoEncoder, ThreeWrongSizedFramesFailTheEncoder) {
    test::LogCapture log;
    MacNativeVideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(kWidth, kHeight, 30, 500'000, kVideoCodecH264, false));
    Bytes au;
    bool keyframe = false;
    for (int i = 0; i < 3; ++i) {
        // Checked before each submission, so it covers zero, one and two rejections; the third one
        // tips the state.
        EXPECT_FALSE(encoder.Failed(0, true));
        // Two pixels less keeps the width even, leaving the size mismatch as the reason for the
        // rejection.
        EXPECT_FALSE(
            encoder.EncodeFrame(Frame(kWidth - 2, kHeight, 0), 10 * (i + 1), false, au, keyframe, nullptr, 1, nullptr));
    }
    EXPECT_TRUE(encoder.Failed(0, true));
    EXPECT_TRUE(log.Contains("[GPU-ENC] Rejected unprepared input surface; expected NV12 128x96."));
}

TEST(NativeVideoEncoder, RateChangesKeepEncoding) {
    MacNativeVideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(kWidth, kHeight, 30, 500'000, kVideoCodecH264, false));
    Bytes au;
    bool keyframe = false;
    ASSERT_TRUE(encoder.EncodeFrame(Frame(kWidth, kHeight, 0), 10, false, au, keyframe, nullptr, 1, nullptr));
    // A zero rate is refused and must leave the running encoder usable, which the next encode
    // confirms.
    EXPECT_FALSE(encoder.SetBitrate(0));
    ASSERT_TRUE(encoder.SetBitrate(800'000));
    ASSERT_TRUE(encoder.EncodeFrame(Frame(kWidth, kHeight, 1), 20, false, au, keyframe, nullptr, 2, nullptr));
    EXPECT_FALSE(keyframe) << "an H.264 bitrate change keeps the running encoder";
    EXPECT_FALSE(encoder.SetFrameRate(0));
    ASSERT_TRUE(encoder.SetFrameRate(60));
    EXPECT_EQ(encoder.Fps(), 60u);
    ASSERT_TRUE(encoder.EncodeFrame(Frame(kWidth, kHeight, 2), 30, false, au, keyframe, nullptr, 3, nullptr));
    EXPECT_TRUE(keyframe) << "a new frame rate restarts the stream";
    std::uint32_t bitrate = 0;
    std::uint32_t reserved = 0;
    // The bitrate set before the restart has to survive it instead of falling back to the initial
    // 500,000.
    encoder.QueryRateControl(bitrate, reserved);
    EXPECT_EQ(bitrate, 800'000u);
}

TEST(MacVideoOutputQueue, NinthUnitDropsTheOldestAndRaisesTheFlag) {
    MacVideoOutputQueue queue;
    // A three-byte start code on purpose: the queue stores units with four-byte ones, which the
    // last check of this test expects.
    const Bytes unit = {0, 0, 1, 0x41, 0x9A};
    for (std::int64_t pts = 1; pts <= 9; ++pts) ASSERT_TRUE(queue.Publish(unit, false, pts, pts));
    EXPECT_EQ(queue.Size(), MacVideoOutputQueue::kCapacity);
    EXPECT_TRUE(queue.ConsumeDropFlag());
    // Reading the flag clears it, so one overflow is reported once.
    EXPECT_FALSE(queue.ConsumeDropFlag());
    ReadyAu oldest;
    ASSERT_TRUE(queue.Take(oldest));
    EXPECT_EQ(oldest.pts, 2);
    EXPECT_EQ(oldest.data, (Bytes{0, 0, 0, 1, 0x41, 0x9A}));
}

TEST(MacVideoOutputQueue, RefusesMalformedAnnexB) {
    // In order: empty, no start code, a start code without a header byte, and an empty unit
    // followed by a good one. The last shows that one bad unit rejects the whole buffer.
    const std::vector<Bytes> malformed = {{}, {0x41, 0x9A}, {0, 0, 1}, {0, 0, 0, 1, 0, 0, 1, 0x41}};
    MacVideoOutputQueue queue;
    for (const Bytes& unit : malformed) EXPECT_FALSE(queue.Publish(unit, true, 1, 1));
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(MacVideoSubmissionHealth, TripsOnSustainedSlowSubmissionsOnly) {
    struct Case {
        std::string name;
        std::vector<std::int64_t> durationsUs;  // after the two warm-up observations, 10 ms apart
        std::int64_t gapBeforeLastMs;
        bool tripped;
    };
    // The rows separate the conditions for a trip. Seven slow ones sum to 1,050,000 us but are too
    // few observations; six slow ones trip with a sum of 1,000,002 us but not with 600,002;
    // FiveSlow sums to 1,049,997 us, yet 99,999 does not count as slow.
    const std::vector<Case> cases = {
        {"EightSlow", std::vector<std::int64_t>(8, 150'000), 10, true},
        {"SevenSlow", std::vector<std::int64_t>(7, 150'000), 10, false},
        {"SixSlowTwoFast", {150'000, 150'000, 150'000, 150'000, 150'000, 250'000, 1, 1}, 10, true},
        {"SixSlowShortSum", {100'000, 100'000, 100'000, 100'000, 100'000, 100'000, 1, 1}, 10, false},
        {"FiveSlow", {150'000, 150'000, 150'000, 150'000, 150'000, 99'999, 99'999, 99'999}, 10, false},
        {"PauseRestartsCount", std::vector<std::int64_t>(8, 150'000), 2001, false},
    };
    for (const Case& c : cases) {
        MacVideoSubmissionHealth health;
        std::int64_t now = 1000;
        // Two 900,000 us warm-up observations must not count, or their sum alone would be far
        // above the tripping cases' level.
        EXPECT_FALSE(health.Observe(900'000, now += 10));
        EXPECT_FALSE(health.Observe(900'000, now += 10));
        bool tripped = false;
        for (std::size_t i = 0; i < c.durationsUs.size(); ++i) {
            now += i + 1 == c.durationsUs.size() ? c.gapBeforeLastMs : 10;
            // Keeping the last result is enough, since a trip is expected to persist through later
            // observations.
            tripped = health.Observe(c.durationsUs[i], now);
        }
        EXPECT_EQ(tripped, c.tripped) << c.name;
        if (c.tripped) {
            EXPECT_TRUE(health.Observe(0, now + 5000)) << c.name << ": a trip stays";
        }
    }
}

TEST(MacVideoWorkHealth, StallCountsOnlyWhileFramesAreAdmitted) {
    MacVideoWorkHealth health;
    health.SubmissionStarted(1000);
    EXPECT_FALSE(health.Failed(2999, true));
    // The limit is 2000 ms after the start and is inclusive: 1999 ms passes and 2000 ms fails.
    EXPECT_TRUE(health.Failed(3000, true));

    MacVideoWorkHealth held;
    held.SubmissionStarted(1000);
    // Failed also changes state: asking while frames are held moves the stall clock to 3500, so at
    // 5000 only 1500 ms have passed instead of 4000.
    EXPECT_FALSE(held.Failed(3500, false));
    EXPECT_FALSE(held.Failed(5000, true)) << "the stall clock restarted while frames were held";
    held.SubmissionProduced(5000);
    EXPECT_FALSE(held.Failed(60'000, true)) << "nothing pending";
}

TEST(MacVideoWorkHealth, ThreeConsecutiveFailuresFailAndSuccessClears) {
    MacVideoWorkHealth health;
    for (int i = 0; i < 2; ++i) {
        health.SubmissionStarted(10);
        health.SubmissionFailed();
    }
    // The success resets the count. The failure after it is number one, and the next failure plus
    // CountFailure make three.
    health.SubmissionStarted(10);
    health.SubmissionProduced(10);
    health.SubmissionStarted(10);
    health.SubmissionFailed();
    EXPECT_FALSE(health.Failed(20, true));
    health.SubmissionStarted(10);
    health.SubmissionFailed();
    health.CountFailure();
    EXPECT_TRUE(health.Failed(20, true));
}

// A software encoder under load is late, not broken: only errors retire it, whatever the lateness.
TEST(MacVideoWorkHealth, LatenessFailsOnlyWhereItCounts) {
    struct Case {
        std::string name;
        bool latenessIsFailure;
        // A plain function pointer works because the lambdas below capture nothing.
        void (*load)(MacVideoWorkHealth&);
        bool failed;
    };
    // After two warm-up observations, ten of 250 ms remain, 300 ms apart and so without a pause
    // that restarts the count. Each submission is also produced, which rules out a stall as the
    // cause.
    const auto slowSubmissions = [](MacVideoWorkHealth& health) {
        for (std::int64_t i = 0; i < 12; ++i) {
            health.SubmissionStarted(1000 + i * 300);
            health.ObserveSubmission(250'000, 1000 + i * 300);
            health.SubmissionProduced(1000 + i * 300);
        }
    };
    // Left pending from 1000 until the check at 20,000, far beyond the 2000 ms limit.
    const auto stalledSubmission = [](MacVideoWorkHealth& health) { health.SubmissionStarted(1000); };
    const auto threeErrors = [](MacVideoWorkHealth& health) {
        for (int i = 0; i < 3; ++i) {
            health.SubmissionStarted(1000);
            health.SubmissionFailed();
        }
    };
    const std::vector<Case> cases = {
        {"SlowCounted", true, slowSubmissions, true},
        {"SlowNotCounted", false, slowSubmissions, false},
        {"StallCounted", true, stalledSubmission, true},
        {"StallNotCounted", false, stalledSubmission, false},
        {"ErrorsCounted", true, threeErrors, true},
        {"ErrorsAlwaysCount", false, threeErrors, true},
    };
    for (const Case& c : cases) {
        MacVideoWorkHealth health;
        health.SetLatenessIsFailure(c.latenessIsFailure);
        c.load(health);
        EXPECT_EQ(health.Failed(20'000, true), c.failed) << c.name;
    }
}

TEST(VideoGenerationMap, RemovesMatchAndOlderOrOnlyTheOldest) {
    VideoGenerationMap map;
    // Eighteen entries go into room for sixteen, so 10 and 20 are evicted and 30 to 180 remain.
    for (std::int64_t pts = 1; pts <= 18; ++pts) map.Add(pts * 10, static_cast<std::uint64_t>(pts));
    EXPECT_EQ(map.Size(), VideoGenerationMap::kCapacity);
    EXPECT_EQ(map.Stats().evictions, 2u);
    map.Remove(50);  // entries 30, 40, 50
    EXPECT_EQ(map.Size(), 13u);
    map.Remove(7);  // no match: only the oldest
    EXPECT_EQ(map.Size(), 12u);
    EXPECT_EQ(map.Stats().exactMatches, 1u);
    EXPECT_EQ(map.Stats().oldestFallbacks, 1u);
    map.Clear();
    // Removing from an empty map counts as a miss, not as a fallback to the oldest.
    map.Remove(1);
    EXPECT_EQ(map.Stats().misses, 1u);
}

}  // namespace
}  // namespace vorlyn
