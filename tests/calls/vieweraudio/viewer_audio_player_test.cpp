/*
 * Feeds a playback mixer with real Opus packets and pulls the mixed PCM by hand, so that each test
 * decides when audio arrives and when it is consumed. A `Party` encodes a continuous sine frame by
 * frame and submits it under a conversation, sender and sequence number chosen by the test. The
 * player gets its output device from a factory that counts the devices it builds and can make them
 * refuse to start, which lets restarts and retries be observed without sound hardware. The tests
 * then compare the player's counters and the PCM from `PullMix` with what the submitted sequence
 * should give. Two checks depend on the real clock: priming after 60 ms and the pause before a
 * device retry. The last test covers the separate mapping from PCM to a speech level.
 */
#include "calls/vieweraudio/viewer_audio_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "calls/vieweraudio/speech_level.h"
#include "tests/support/log_capture.h"
#include "tests/support/pcm_signals.h"

namespace vorlyn::vieweraudio {
namespace {

// 960 samples per channel at 48000 Hz make 20 ms, which is the frame length `Send` states in each
// packet. Three such frames give the 60 ms that the priming tests count on.
constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFrame = 960;

// An output that starts (or refuses) and never pulls: the test pulls the mix itself.
class ManualOutput : public AudioOutput {
public:
    // The flag is copied when the output is built, so changing `Starts::works` later affects the
    // next output and not one already handed out.
    explicit ManualOutput(bool works) : works_(works) {}
    std::expected<void, common::Error> Start(const audio::AudioConfig&, audio::PullFunction) override {
        if (works_) return {};
        // The text "no device" has to reach the player's log line unchanged; the failed-device
        // test looks for it there.
        return common::Fail(common::ErrorCode::CodecOpenFailed, "no device", common::ErrorCategory::AudioQueue);
    }
    void Stop() override {}

private:
    bool works_;
};

// Shared between a test and the factory it hands to the player. It has to outlive the player, so
// each test declares it first.
struct Starts {
    int count = 0;
    bool works = true;
};

// Captures `starts` by reference and counts at construction, before `Start` is called, so an
// output that refuses to start is counted too.
AudioOutputFactory Manual(Starts& starts) {
    return [&starts] {
        ++starts.count;
        return std::make_unique<ManualOutput>(starts.works);
    };
}

// Encodes one party's frames; `Send` hands the next frame (with any sequence) to the player.
class Party {
public:
    // Each party owns its encoder because Opus carries state from frame to frame; two voices
    // sharing one would disturb each other's signal.
    explicit Party(std::uint16_t channels = 2, double amplitude = 0.5, double hz = 440)
        : channels_(channels), amplitude_(amplitude), hz_(hz) {
        EXPECT_TRUE(engine_.Initialize({.channels = channels}));
    }
    // The sequence is passed through untouched, which is how tests create gaps, repeats and steps
    // back. `rate` changes only what the packet claims: the tone is still generated and encoded at
    // `kRate`.
    void Send(Player& player, std::uint64_t conversation, std::uint16_t sender, std::uint32_t sequence,
              std::uint32_t rate = kRate) {
        auto packet = engine_.EncodeFrame(
            {.pcm = test::Sine(hz_, amplitude_, kFrame, channels_, kRate, phase_)});
        // Moves the sine on by one frame so the next one continues where this one ended.
        // Restarting at phase 0 could put a step into the signal at a frame border.
        phase_ += kFrame;
        ASSERT_TRUE(packet);
        player.SubmitOpus(conversation, sender,
                          {packet->data.data(), packet->data.size(), sequence, rate,
                           static_cast<std::uint8_t>(channels_), 20});
    }

private:
    audio::AudioEngine engine_;
    std::uint16_t channels_;
    double amplitude_;
    double hz_;
    std::uint64_t phase_ = 0;
};

// The missing numbers between two arrivals are what gets concealed: after 1, 2, 5 these are 3 and
// 4, and after 1, 7 they are 2 to 6, so five. From 1 to 10 eight are missing and none is
// concealed. A repeated or older number, as in 4, 4, 3, counts neither as a gap nor as a decode
// error.
TEST(Player, ConcealsSmallGapsOnly) {
    struct Gap {
        std::vector<std::uint32_t> sequences;
        std::uint64_t concealed;
    };
    for (const Gap& gap : {Gap{{1, 2, 5}, 2}, Gap{{1, 10}, 0}, Gap{{4, 4, 3}, 0}, Gap{{1, 7}, 5}}) {
        Starts starts;
        Player player("mic", 8, 15, Manual(starts));
        Party party;
        for (const std::uint32_t sequence : gap.sequences) party.Send(player, 1, 3, sequence);
        EXPECT_EQ(player.FramesConcealed(), gap.concealed) << "first " << gap.sequences.front();
        EXPECT_EQ(player.DecodeErrors(), 0u);
    }
}

TEST(Player, NewVoiceWaitsForThreeFramesThenPlaysInOrder) {
    Starts starts;
    Player player("mic", 8, 15, Manual(starts));
    Party party;
    std::vector<std::int16_t> out;
    EXPECT_FALSE(player.PullMix(out));
    party.Send(player, 1, 3, 1);
    party.Send(player, 1, 3, 2);
    EXPECT_FALSE(player.PullMix(out));  // two frames, less than 60 ms
    party.Send(player, 1, 3, 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(player.PullMix(out));
    // The output is interleaved stereo, so one 20 ms pull holds 960 samples for each of the two
    // channels.
    EXPECT_EQ(out.size(), std::size_t{kFrame} * 2);
    EXPECT_FALSE(player.PullMix(out));  // dry: waits to prime again
    party.Send(player, 1, 3, 4);
    EXPECT_FALSE(player.PullMix(out));
    // A lane that holds fewer than three frames may also start once its audio has waited long
    // enough. The sleep is 10 ms over the 60 ms limit, so the single frame 4 becomes playable
    // without two more behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    EXPECT_TRUE(player.PullMix(out));  // 60 ms passed
    EXPECT_EQ(player.FramesPlayed(), 4u);
    EXPECT_EQ(starts.count, 1);
}

// The two numbers given to the player are separate bounds: 15 is the most a lane holds on arrival,
// 8 is the level above which a pull trims. With 15 frames queued the pull drops one and plays one;
// it does not cut the lane down to 8 at once.
TEST(Player, LanesAreBoundedOnArrivalAndAtThePull) {
    Starts starts;
    Player player("mic", 8, 15, Manual(starts));
    Party party;
    for (std::uint32_t s = 1; s <= 16; ++s) party.Send(player, 1, 3, s);
    EXPECT_EQ(player.FramesTrimmed(), 1u);  // the 16th frame pushed out the first
    std::vector<std::int16_t> out;
    EXPECT_TRUE(player.PullMix(out));
    EXPECT_EQ(player.FramesTrimmed(), 2u);  // 15 queued > 8: the oldest went before playing
}

TEST(Player, FourLoudPartiesAreLimitedNeverWrapped) {
    Starts starts;
    Player player("mic", 8, 15, Manual(starts));
    std::vector<Party> parties;
    // Four voices at 0.95 can add up to 3.8 times full scale. Their tones of 200, 250, 300 and 350
    // Hz are low enough that even the unlimited sum moves only about 4500 per sample, while a
    // 16-bit wrap jumps by about 65536. The bound of 20000 lies well between the two.
    for (int p = 0; p < 4; ++p) parties.emplace_back(2, 0.95, 200.0 + 50 * p);
    for (std::uint32_t s = 1; s <= 5; ++s) {
        for (std::uint16_t p = 0; p < 4; ++p) parties[p].Send(player, 9, p, s);
    }
    std::vector<std::int16_t> out;
    int loud = 0;
    for (int f = 0; f < 5; ++f) {
        ASSERT_TRUE(player.PullMix(out));
        for (std::size_t i = 1; i < out.size(); ++i) {
            // A wrapped sum jumps across the range between neighbouring samples of these low tones.
            ASSERT_LT(std::abs(out[i] - out[i - 1]), 20000) << "frame " << f << " sample " << i;
        }
        loud += static_cast<int>(std::ranges::count_if(out, [](std::int16_t s) { return std::abs(s) > 30000; }));
    }
    EXPECT_GT(loud, 0);  // the sum really went far past 16 bits
    EXPECT_EQ(player.DecodeErrors(), 0u);
}

TEST(Player, MutingAStreamRampsDownAndEmptiesItsLane) {
    Starts starts;
    Player player("mic", 8, 15, Manual(starts));
    // A 1000 Hz tone has a period of 48 samples, so the 96-sample head below covers two periods
    // and the 24-sample tail half of one. Both are long enough for a meaningful RMS.
    Party party(2, 0.5, 1000);
    for (std::uint32_t s = 1; s <= 6; ++s) party.Send(player, 1, 3, s);
    std::vector<std::int16_t> out;
    ASSERT_TRUE(player.PullMix(out));
    player.SetStreamMuted(1, 3, true);
    EXPECT_TRUE(player.IsStreamMuted(1, 3));
    EXPECT_FALSE(player.PullMix(out));  // the lane was emptied
    // Emptying the lane also ends its primed state, so three new frames are needed. A muted stream
    // still takes packets and still makes `PullMix` return true; only its gain goes to zero.
    for (std::uint32_t s = 7; s <= 9; ++s) party.Send(player, 1, 3, s);
    ASSERT_TRUE(player.PullMix(out));
    // The first muted frame fades from full gain to silence, no step at its start.
    const auto left = test::Channel(out, 2, 0);
    const double head = test::Rms({left.begin(), left.begin() + 96});
    const double tail = test::Rms({left.end() - 24, left.end()});
    EXPECT_GT(head, 0.05);
    EXPECT_LT(tail, 0.01);
    ASSERT_TRUE(player.PullMix(out));
    EXPECT_LT(test::Rms(test::Channel(out, 2, 0)), 1e-4);  // fully muted now
    // NaN must not become the gain, as it would spread through the whole mix. The volume was still
    // at its default of 1.0 here, so this check does not tell a reset from an ignored call.
    player.SetStreamVolume(1, 3, std::nanf(""));
    EXPECT_FLOAT_EQ(player.StreamVolume(1, 3), 1.0f);
    // Values above the range are clamped rather than refused: 7.0 is stored as 2.0.
    player.SetStreamVolume(1, 3, 7.0f);
    EXPECT_FLOAT_EQ(player.StreamVolume(1, 3), 2.0f);
}

TEST(Player, FormatChangeRestartsAndAFailedDeviceWaitsBeforeRetrying) {
    Starts starts;
    Player player("system", 50, 50, Manual(starts));
    test::LogCapture log;
    Party stereo(2);
    stereo.Send(player, 1, 0, 1);
    // Same lane and same sequence number, but one channel instead of two. The output was opened
    // for a fixed format, so the player has to build a second one.
    Party mono(1);
    mono.Send(player, 1, 0, 1);
    EXPECT_EQ(starts.count, 2);
    EXPECT_TRUE(log.Contains("[AUDIO] Host format changed (48000 Hz 2 ch -> 48000 Hz 1 ch) - restarting playback"));

    player.Stop();
    // Takes effect through the factory's reference the next time an output is built. After `Stop`
    // the next packet asks for one, which makes the third start.
    starts.works = false;
    mono.Send(player, 1, 0, 2);
    mono.Send(player, 1, 0, 3);
    EXPECT_EQ(starts.count, 3);  // the second packet did not try again within 2 s
    EXPECT_TRUE(log.Contains("[AUDIO] Playback device unavailable: no device"));
    EXPECT_FALSE(player.IsRunning());
}

// 384000 Hz with 32 channels is turned down before any output is built, and is counted as a decode
// error. While muted, a valid packet does not open the device either. The lane's packet count is 1
// after both submissions, so just one of the two was counted.
TEST(Player, RefusesFormatsOpusCannotDecodeAndIgnoresPacketsWhileMuted) {
    Starts starts;
    Player player("system", 50, 50, Manual(starts));
    const std::uint8_t bytes[] = {1, 2, 3};
    player.SubmitOpus(1, 0, {bytes, sizeof(bytes), 1, 384000, 32, 20});
    EXPECT_EQ(starts.count, 0);
    EXPECT_EQ(player.DecodeErrors(), 1u);
    player.SetMuted(true);
    Party party;
    party.Send(player, 1, 0, 2);
    EXPECT_EQ(starts.count, 0);
    EXPECT_EQ(player.Lane(1, 0).packets, 1u);
}

// Both conversations use sender id 3, so the test fails if lanes are keyed by the sender alone.
// Forgetting also drops the stored volume, which reads 1.0 again, and the packet count.
TEST(Player, ForgettingAConversationKeepsTheOthers) {
    Starts starts;
    Player player("mic", 8, 15, Manual(starts));
    Party a;
    Party b;
    for (std::uint32_t s = 1; s <= 3; ++s) {
        a.Send(player, 1, 3, s);
        b.Send(player, 2, 3, s);
    }
    player.SetStreamVolume(1, 3, 0.5f);
    player.ForgetConversation(1);
    EXPECT_FLOAT_EQ(player.StreamVolume(1, 3), 1.0f);
    EXPECT_EQ(player.Lane(1, 3).packets, 0u);
    std::vector<std::int16_t> out;
    EXPECT_TRUE(player.PullMix(out));  // conversation 2 still plays
}

// The expected values follow from (dBFS + 50) / 36, clamped to 0 and 1. An amplitude of 0.0178 has
// an RMS near 0.0126, about -38 dBFS, and 12 / 36 is one third. An amplitude of 0.5 is about -9
// dBFS, above the upper end, so it gives 1. Empty input counts as silence.
TEST(SpeechLevel, MapsMinus50ToMinus14DbfsOntoZeroToOne) {
    EXPECT_EQ(call::SpeechLevelFromPcm({}), 0.0f);
    const auto at = [](double amplitude) {
        // RMS of a sine is amplitude / sqrt(2).
        const auto pcm = test::Sine(1000, amplitude, 4800, 1, kRate);
        return call::SpeechLevelFromPcm(pcm);
    };
    EXPECT_EQ(at(0.004), 0.0f);                  // about -51 dBFS
    EXPECT_NEAR(at(0.0178), 1.0f / 3.0f, 0.02);  // about -38 dBFS
    EXPECT_EQ(at(0.5), 1.0f);
}

}  // namespace
}  // namespace vorlyn::vieweraudio
