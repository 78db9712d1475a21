#include "calls/audio/echo_canceller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/pcm_signals.h"

namespace vorlyn::audio {
namespace {

constexpr std::uint32_t kCancellerRate = 48000;
constexpr std::uint64_t kStream = 0x5eed;

class EchoCancellerTest : public ::testing::Test {
protected:
    void SetUp() override {
        reference_.UseSpeakerMix(false);
        reference_.Reset();
    }
    void TearDown() override { reference_.Forget(kStream); }

    std::vector<std::int16_t> Run(EchoCanceller& canceller, std::span<const std::int16_t> near) {
        std::vector<std::int16_t> out;
        canceller.Process(near.data(), static_cast<std::uint32_t>(near.size()), out);
        return out;
    }

    AecReference& reference_ = AecReference::Instance();
};

TEST_F(EchoCancellerTest, StartsOnFirstUseAndEmptyInputGivesNothing) {
    EchoCanceller canceller;
    std::vector<std::int16_t> out{1, 2, 3};
    canceller.Process(nullptr, 960, out);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(canceller.IsActive());

    test::LogCapture log;
    const auto near = test::SpeechLikeNoise(960, 1, kCancellerRate, 1);
    out = {1, 2, 3};
    canceller.Process(near.data(), 0, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(Run(canceller, near).size(), 960u);
    EXPECT_TRUE(canceller.IsActive());
    EXPECT_TRUE(log.Contains("[AEC] Echo canceller active (960 sample frames, 4096 sample tail)."));
}

// Blocks that are not whole frames come back as long as they went in, late by the frame's missing part.
TEST_F(EchoCancellerTest, ReturnsEveryBlockInFullBehindByThePartialFrame) {
    const auto near = test::SpeechLikeNoise(4800, 1, kCancellerRate, 2);
    const std::span<const std::int16_t> all(near);

    EchoCanceller whole;
    std::vector<std::int16_t> wholeOut;
    for (std::size_t at = 0; at < near.size(); at += 960) {
        const auto block = Run(whole, all.subspan(at, 960));
        wholeOut.insert(wholeOut.end(), block.begin(), block.end());
    }
    ASSERT_GT(test::Rms(test::Channel(wholeOut, 1, 0)), 0.01);

    EchoCanceller halves;
    EXPECT_EQ(Run(halves, all.subspan(0, 480)), std::vector<std::int16_t>(480, 0));
    std::vector<std::int16_t> halvesOut;
    for (std::size_t at = 480; at < near.size(); at += 480) {
        const auto block = Run(halves, all.subspan(at, 480));
        ASSERT_EQ(block.size(), 480u);
        halvesOut.insert(halvesOut.end(), block.begin(), block.end());
    }
    // Both read the same silent reference, so the same frames give the same samples.
    EXPECT_EQ(halvesOut, std::vector<std::int16_t>(wholeOut.begin(), wholeOut.end() - 480));

    EchoCanceller odd;
    std::size_t returned = 0;
    for (std::size_t at = 0; at + 1000 <= near.size(); at += 1000) returned += Run(odd, all.subspan(at, 1000)).size();
    EXPECT_EQ(returned, 4000u);
}

TEST_F(EchoCancellerTest, ResetDropsWaitingSamples) {
    const auto near = test::SpeechLikeNoise(960, 1, kCancellerRate, 3);
    const std::span<const std::int16_t> all(near);
    EchoCanceller canceller;
    Run(canceller, all.subspan(0, 480));
    canceller.Reset();
    EXPECT_TRUE(canceller.IsActive());
    // Without the reset this would complete a frame and return cancelled samples.
    EXPECT_EQ(Run(canceller, all.subspan(0, 480)), std::vector<std::int16_t>(480, 0));
}

double EnergyDb(const std::vector<std::int16_t>& samples) {
    double sum = 0;
    for (const std::int16_t s : samples) sum += static_cast<double>(s) * s;
    return 10 * std::log10(sum / static_cast<double>(samples.size()) + 1e-9);
}

// The speakers play speech-like noise; the microphone hears it 10 ms later at half the level. Once
// the filter has learnt that path the echo is at least 15 dB down, and a voice in the room alone
// still passes at about its own level.
TEST_F(EchoCancellerTest, CancelsADelayedEchoAndKeepsTheNearVoice) {
    constexpr std::uint32_t kDelay = 480;
    constexpr std::uint32_t kFrames = 200;  // 4 s
    const auto far = test::SpeechLikeNoise(kFrames * kFrameSamples, 1, kCancellerRate, 11);
    std::vector<std::int16_t> echo(far.size(), 0);
    for (std::size_t i = kDelay; i < far.size(); ++i) echo[i] = static_cast<std::int16_t>(far[i - kDelay] / 2);

    EchoCanceller canceller;
    std::vector<std::int16_t> heard;
    std::vector<std::int16_t> sent;
    for (std::uint32_t f = 0; f < kFrames; ++f) {
        const std::size_t at = std::size_t{f} * kFrameSamples;
        reference_.Write(kStream, far.data() + at, kFrameSamples, 1, kCancellerRate);
        const auto out = Run(canceller, std::span(echo).subspan(at, kFrameSamples));
        if (f >= kFrames / 2) {
            heard.insert(heard.end(), echo.begin() + at, echo.begin() + at + kFrameSamples);
            sent.insert(sent.end(), out.begin(), out.end());
        }
    }
    const double erle = EnergyDb(heard) - EnergyDb(sent);
    EXPECT_GE(erle, 15.0) << "echo return loss enhancement in dB";

    // The speakers fall silent and someone in the room talks.
    const auto voice = test::SpeechLikeNoise(100 * kFrameSamples, 1, kCancellerRate, 12);
    const std::vector<std::int16_t> silence(kFrameSamples, 0);
    heard.clear();
    sent.clear();
    for (std::uint32_t f = 0; f < 100; ++f) {
        const std::size_t at = std::size_t{f} * kFrameSamples;
        reference_.Write(kStream, silence.data(), kFrameSamples, 1, kCancellerRate);
        const auto out = Run(canceller, std::span(voice).subspan(at, kFrameSamples));
        if (f >= 25) {
            heard.insert(heard.end(), voice.begin() + at, voice.begin() + at + kFrameSamples);
            sent.insert(sent.end(), out.begin(), out.end());
        }
    }
    EXPECT_NEAR(EnergyDb(sent), EnergyDb(heard), 3.0);
}

}  // namespace
}  // namespace vorlyn::audio
