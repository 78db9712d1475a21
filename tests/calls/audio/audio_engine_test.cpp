/*
 * Runs AudioEngine without any device: setup, encoding, the playback queue, decoding and the
 * concealment of lost packets. Encoding and decoding need a successful Initialize first, while the
 * playback queue works without one. The signal tests send PCM through the encoder and decoder of
 * one engine and judge the result by signal-to-noise ratio and level, since a lossy codec does not
 * give back the same samples.
 */
#include "calls/audio/audio_engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/pcm_signals.h"

namespace vorlyn::audio {
namespace {

using common::ErrorCode;

constexpr std::uint32_t kRate = 48000;
// Samples per channel in 20 ms at 48000 Hz.
constexpr std::uint32_t kFrame = 960;

// The defaults give 48 kHz stereo in 20 ms frames at 64000 bps, which the sizes and bitrates in
// these tests rely on.
AudioConfig Stereo() { return {}; }

AudioFrame FrameOf(std::vector<std::int16_t> pcm, std::uint16_t channels = 2, std::uint64_t time = 0) {
    // Worked out before pcm is moved into the frame. The division rounds down, so 1919 stereo
    // samples count as 959 frames.
    const auto frames = static_cast<std::uint32_t>(pcm.size() / channels);
    return {.sampleRate = kRate, .channels = channels, .frames = frames, .pcm = std::move(pcm), .timestamp = time};
}

// Each case spoils one field of an otherwise default configuration.
struct RejectedConfig {
    const char* name;
    AudioConfig config;
    const char* message;
};

class RejectedConfigTest : public ::testing::TestWithParam<RejectedConfig> {};

TEST_P(RejectedConfigTest, FailsAndKeepsTheWorkingConfiguration) {
    AudioEngine engine;
    // A good setup comes first, so that the test can show it surviving the rejected one.
    ASSERT_TRUE(engine.Initialize(Stereo()));
    const auto rejected = engine.Initialize(GetParam().config);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(rejected.error().category, common::ErrorCategory::AudioCodec);
    EXPECT_EQ(rejected.error().message, GetParam().message);
    // 960 samples x 2 channels x 2 bytes, still the size of the first configuration.
    EXPECT_EQ(engine.BytesPerFrame(), 3840u);
    EXPECT_TRUE(engine.EncodeFrame(FrameOf(test::Sine(440, 0.3, kFrame, 2, kRate))));
}

INSTANTIATE_TEST_SUITE_P(
    Engine, RejectedConfigTest,
    ::testing::Values(RejectedConfig{"rate44100", {.sampleRate = 44100}, "Opus supports 8/12/16/24/48 kHz only"},
                      RejectedConfig{"mute", {.channels = 0}, "Opus supports 1 or 2 channels only"},
                      RejectedConfig{"three", {.channels = 3}, "Opus supports 1 or 2 channels only"},
                      RejectedConfig{"frame30", {.frameMs = 30}, "Opus frame duration must be 5/10/20/40/60 ms"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioEngine, ChecksThePcmSizeAndNumbersPacketsFromOne) {
    AudioEngine engine;
    // Encoding before Initialize is an error, NotReady, and uses up no sequence number.
    const auto early = engine.EncodeFrame(FrameOf(test::Sine(440, 0.3, kFrame, 2, kRate)));
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().code, ErrorCode::NotReady);
    ASSERT_TRUE(engine.Initialize(Stereo()));

    EXPECT_EQ(engine.EncodeFrame(FrameOf({})).error().message, "Empty PCM frame");
    // One sample short of the 1920 that a stereo frame needs: 1919 x 2 = 3838 bytes.
    const auto shortFrame = engine.EncodeFrame(FrameOf(std::vector<std::int16_t>(1919)));
    ASSERT_FALSE(shortFrame);
    EXPECT_EQ(shortFrame.error().message, "PCM frame is 3838 bytes, expected 3840 (960 samples x 2 ch x 2)");

    // 2500 samples are more than a frame needs, and that is accepted; only a frame that is too
    // short is refused. The timestamp goes through to the packet.
    const auto first = engine.EncodeFrame(FrameOf(std::vector<std::int16_t>(2500), 2, 77));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sequence, 1u);  // the failures did not use a number
    EXPECT_EQ(first->timestamp, 77u);
    EXPECT_EQ(engine.EncodeFrame(FrameOf(std::vector<std::int16_t>(1920)))->sequence, 2u);
    // Numbering starts again at 1, and the engine goes on encoding without another Initialize.
    engine.Reset();
    EXPECT_EQ(engine.EncodeFrame(FrameOf(std::vector<std::int16_t>(1920)))->sequence, 1u);
}

TEST(AudioEngine, BitrateChangesOnlyWhenItDiffers) {
    AudioEngine engine;
    EXPECT_EQ(engine.SetBitrate(32000).error().code, ErrorCode::NotReady);
    ASSERT_TRUE(engine.Initialize(Stereo()));
    test::LogCapture log;
    // Already the bitrate in effect, so the call succeeds without the log line that marks a
    // change.
    ASSERT_TRUE(engine.SetBitrate(64000));
    EXPECT_FALSE(log.Contains("adapted bitrate"));
    ASSERT_TRUE(engine.SetBitrate(24000));
    EXPECT_TRUE(log.Contains("AudioEngine: adapted bitrate to 24000 bps"));
    EXPECT_EQ(engine.GetBitrate(), 24000u);
}

TEST(AudioEngine, PlaybackQueueKeepsArrivalOrderAndDropsTheOldestWhenFull) {
    AudioEngine engine;
    // An empty queue answers NotFound, even on an engine that was not initialized.
    EXPECT_EQ(engine.PopPlaybackPacket().error().code, ErrorCode::NotFound);
    EXPECT_EQ(engine.PushPlaybackPacket({}).error().message, "Empty audio packet");
    test::LogCapture log;
    // The loop pushes 251 packets, one more than the queue holds. Their sequence numbers fall from
    // 1000 to 750, so packets coming out as 999, 998 show arrival order, where sorting would give
    // 750 first.
    for (std::uint32_t i = 0; i <= kMaxJitterPackets; ++i) {
        ASSERT_TRUE(engine.PushPlaybackPacket({.sequence = 1000 - i, .data = {1}}));
    }
    EXPECT_EQ(engine.GetJitterBufferSize(), kMaxJitterPackets);
    EXPECT_TRUE(log.Contains("AudioEngine: jitter buffer full (250), dropped oldest packet"));
    EXPECT_EQ(engine.PopPlaybackPacket()->sequence, 999u);  // 1000 was dropped; no sorting
    EXPECT_EQ(engine.PopPlaybackPacket()->sequence, 998u);
}

TEST(AudioEngine, RejectsGarbageAndLeavesTheDecoderUsable) {
    AudioEngine engine;
    EXPECT_EQ(engine.DecodeLost().error().code, ErrorCode::NotReady);
    ASSERT_TRUE(engine.Initialize(Stereo()));
    EXPECT_EQ(engine.DecodePacket({}).error().code, ErrorCode::InvalidInput);
    // A TOC byte announcing more frames than the packet holds.
    const auto bad = engine.DecodePacket({.sequence = 1, .data = {0xFF, 0xFF, 0xFF}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, ErrorCode::DecodeFailed);
    // A refused packet must not break the decoder: concealment still yields a full stereo frame.
    // Its timestamp is 0, as there is no packet to take one from.
    const auto lost = engine.DecodeLost();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->frames, kFrame);
    EXPECT_EQ(lost->channels, 2);
    EXPECT_EQ(lost->timestamp, 0u);
}

// Round trip quality: a steady tone and speech-like noise through encoder and decoder, aligned
// for the codec's delay.
struct QualityCase {
    const char* name;
    // voice, channels and bitrate configure the engine; tone chooses the input signal.
    bool voice;
    std::uint16_t channels;
    std::uint32_t bitrate;
    bool tone;
    // The lowest signal-to-noise ratio that passes. It is far lower for noise, whose waveform the
    // codec does not keep.
    double minSnrDb;
};

class RoundTripTest : public ::testing::TestWithParam<QualityCase> {};

TEST_P(RoundTripTest, KeepsTheSignal) {
    const QualityCase& c = GetParam();
    AudioEngine engine;
    ASSERT_TRUE(engine.Initialize({.channels = c.channels, .bitrate = c.bitrate, .voice = c.voice}));
    constexpr std::uint32_t kFrames = 100;  // 2 s
    const auto input = c.tone ? test::Sine(1000, 0.5, kFrame * kFrames, c.channels, kRate)
                              : test::SpeechLikeNoise(kFrame * kFrames, c.channels, kRate, 7);
    std::vector<std::int16_t> output;
    for (std::uint32_t f = 0; f < kFrames; ++f) {
        // The input is interleaved, so frame f begins at f x 960 x channels.
        const auto begin = input.begin() + static_cast<std::ptrdiff_t>(f) * kFrame * c.channels;
        auto packet = engine.EncodeFrame(FrameOf({begin, begin + kFrame * c.channels}, c.channels));
        ASSERT_TRUE(packet);
        auto frame = engine.DecodePacket(*packet);
        ASSERT_TRUE(frame);
        output.insert(output.end(), frame->pcm.begin(), frame->pcm.end());
    }
    // The first 200 ms let the encoder settle.
    const std::size_t settle = 10 * kFrame;
    // Only the first channel is compared, also for stereo.
    const auto reference = test::Channel(input, c.channels, 0);
    const auto decoded = test::Channel(output, c.channels, 0);
    const std::vector<double> ref(reference.begin() + settle, reference.end());
    const std::vector<double> dec(decoded.begin() + settle, decoded.end());
    const std::size_t lag = test::BestLag(ref, dec, 2000);
    const double snr = test::SnrDb(ref, dec, lag);
    // A perceptual codec rebuilds noise by its spectrum rather than its waveform, so the level
    // envelope (RMS per 10 ms) must follow the input even where the waveform SNR is low.
    std::vector<double> inLevels;
    std::vector<double> outLevels;
    // Each step is 480 samples, 10 ms. The output window sits lag samples later, so the output
    // runs out first and needs its own bound: of 86400 samples, a lag of 312 would leave 179
    // windows and not 180.
    for (std::size_t at = 0; at + 480 + lag <= dec.size() && at + 480 <= ref.size(); at += 480) {
        inLevels.push_back(test::Rms({ref.begin() + at, ref.begin() + at + 480}));
        outLevels.push_back(test::Rms({dec.begin() + at + lag, dec.begin() + at + lag + 480}));
    }
    const double envelope = test::Correlation(inLevels, outLevels);
    std::printf("[ SNR      ] %s: %.1f dB at a delay of %zu samples, level envelope correlation %.3f\n", c.name, snr,
                lag, envelope);
    EXPECT_GE(snr, c.minSnrDb);
    // A steady tone has a nearly constant level, so the correlation of its levels says nothing;
    // only the noise is held to it.
    if (!c.tone) {
        EXPECT_GE(envelope, 0.9);
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, RoundTripTest,
                         ::testing::Values(QualityCase{"tone_music_stereo_64k", false, 2, 64000, true, 20.0},
                                           QualityCase{"tone_voice_mono_32k", true, 1, 32000, true, 15.0},
                                           QualityCase{"speech_music_stereo_64k", false, 2, 64000, false, 4.0},
                                           QualityCase{"speech_voice_mono_32k", true, 1, 32000, false, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

// Loss concealment: a tone with packets left out; the stand-in frames keep the tone's level at first
// and fade over a longer gap.
struct LossCase {
    const char* name;
    // Each lost packet stands for 20 ms, so 20 of them make a gap of 400 ms.
    std::uint32_t lostInARow;
    double minLevel;  // of the last concealment frame's RMS against the tone's
    double maxLevel;
};

class ConcealmentTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(ConcealmentTest, StandsInForLostPackets) {
    const LossCase& c = GetParam();
    AudioEngine engine;
    ASSERT_TRUE(engine.Initialize(Stereo()));
    // Counted in samples and carried from frame to frame, so the tone runs on without a jump at
    // the frame edges. It also gives the decoder 25 good frames to conceal from.
    std::uint64_t phase = 0;
    for (int f = 0; f < 25; ++f, phase += kFrame) {
        auto packet = engine.EncodeFrame(FrameOf(test::Sine(440, 0.5, kFrame, 2, kRate, phase)));
        ASSERT_TRUE(packet && engine.DecodePacket(*packet));
    }
    // The level of the original tone in the left channel, the unit for the measured level.
    const double toneLevel = test::Rms(test::Channel(test::Sine(440, 0.5, kFrame, 2, kRate), 2, 0));
    AudioFrame last;
    for (std::uint32_t i = 0; i < c.lostInARow; ++i) {
        auto lost = engine.DecodeLost();
        ASSERT_TRUE(lost);
        ASSERT_EQ(lost->pcm.size(), std::size_t{kFrame} * 2);
        // Only the last frame counts, because the fade has gone furthest there.
        last = *lost;
    }
    const double level = test::Rms(test::Channel(last.pcm, 2, 0)) / toneLevel;
    std::printf("[ PLC      ] %s: last stand-in at %.2f of the tone's level\n", c.name, level);
    EXPECT_GE(level, c.minLevel);
    EXPECT_LE(level, c.maxLevel);
    // The stream goes on normally after the gap.
    auto next = engine.EncodeFrame(FrameOf(test::Sine(440, 0.5, kFrame, 2, kRate, phase)));
    ASSERT_TRUE(next);
    EXPECT_TRUE(engine.DecodePacket(*next));
}

// The bounds follow the fade: after one loss at least half the level must remain, after twenty at
// most 0.3 of it, and full silence is allowed.
INSTANTIATE_TEST_SUITE_P(Engine, ConcealmentTest,
                         ::testing::Values(LossCase{"one_lost", 1, 0.5, 1.5}, LossCase{"three_lost", 3, 0.2, 1.5},
                                           LossCase{"twenty_lost", 20, 0.0, 0.3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlyn::audio
