// The microphone test: the level of a frame, and the test on a private sound server, where a tone played to the
// default output is measured through that output's monitor.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "calls/media/mic_preview.h"
#include "platform/audio/playback_stream.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_server.h"

namespace vorlyn::media {
namespace {

using namespace std::chrono_literals;

// Alternates the sign from sample to sample, starting positive, so the power equals that of a
// constant signal of the same amplitude. The negation is done in int and cast back, which fits for
// 32767, the largest value passed here.
std::vector<std::int16_t> Square(std::size_t count, std::int16_t amplitude) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = i % 2 == 0 ? amplitude : static_cast<std::int16_t>(-amplitude);
    return samples;
}

// The level is 140 times the fourth root of the mean power, capped at 100. A constant 8192 is a
// quarter of full scale: its power is 1/16, the fourth root 1/2, the level 70. The sign does not
// matter, because samples are squared.
TEST(MicLevel, FollowsTheFourthRootOfThePower) {
    struct Case {
        const char* what;
        std::vector<std::int16_t> samples;
        int level;
    };
    const std::vector<Case> cases{
        {"no samples", {}, 0},
        {"silence", std::vector<std::int16_t>(960, 0), 0},
        {"a quarter of full scale", std::vector<std::int16_t>(960, 8192), 70},
        {"negative quarter", std::vector<std::int16_t>(960, -8192), 70},
        {"full-scale square wave, 140 before the limit", Square(960, 32767), 100},
        // Amplitude a gives 140 x sqrt(a): 1/16 gives 35, 1/256 gives 8.75, rounded to 9.
        {"a sixteenth of full scale", std::vector<std::int16_t>(960, 2048), 35},
        {"1/256 of full scale", std::vector<std::int16_t>(960, 128), 9},
        {"one loud sample among silence", [] {
             std::vector<std::int16_t> samples(16, 0);
             samples[0] = 32767;
             return samples;
         }(),
         70},
    };
    for (const Case& c : cases) EXPECT_EQ(MicLevel(c.samples), c.level) << c.what;
}

class MicPreview : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        server_ = test::PulseServer::Start(whyNot);
        // A skip here keeps the test body from running, but TearDown still runs, so StopMicPreview
        // must accept a test that was not started.
        if (!server_) GTEST_SKIP() << "no private sound server: " << whyNot;
    }
    // Runs before server_ is destroyed, so a preview left running by a test body ends while its
    // sound server still exists.
    void TearDown() override { StopMicPreview(); }

    std::unique_ptr<test::PulseServer> server_;
};

// Polls every 10 ms for up to 10 s. The flag is read again on return, so one set during the last
// sleep still counts.
bool WaitFor(const std::atomic<bool>& flag) {
    for (auto until = std::chrono::steady_clock::now() + 10s; !flag && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
    }
    return flag;
}

TEST_F(MicPreview, ReportsLevelsOfTheChosenInputUntilStopped) {
    test::LogCapture log;
    platform::audio::PlaybackStream tone;
    ASSERT_TRUE(tone.Open({48000, 2, 960}, 4, [](std::span<std::int16_t> block) {
        // Samples are interleaved in pairs, so i / 2 is the frame: indices 0 and 1 get 8192, 2 and
        // 3 get -8192. Both channels carry the same sign and do not cancel when mixed to mono.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i / 2) % 2 == 0 ? 8192 : -8192;
    }));

    std::atomic<int> reports{0};
    std::atomic<bool> sawTone{false};
    StartMicPreview(
        [&](int level) {
            ++reports;
            // The tone has a quarter of full scale, level 70; the margin of 5 allows for what
            // playback does to it. Earlier reports may still be silence, so the test waits for one
            // match.
            if (level >= 65 && level <= 75) sawTone = true;
        },
        "host_out.monitor");
    ASSERT_TRUE(MicPreviewRunning());
    EXPECT_TRUE(WaitFor(sawTone));

    // A second start, even for another input, keeps the running test.
    std::atomic<bool> secondCalled{false};
    StartMicPreview([&](int) { secondCalled = true; }, "viewer_out.monitor");
    const std::string started = "[MEDIA] Mic test started on 'host_out.monitor'.";
    const std::string text = log.Text();
    EXPECT_NE(text.find(started), std::string::npos);
    EXPECT_EQ(text.find("Mic test started", text.find(started) + started.size()), std::string::npos);

    StopMicPreview();
    EXPECT_FALSE(MicPreviewRunning());
    // The count is taken after the stop has returned; a report arriving in the next 100 ms would
    // make it differ.
    const int atStop = reports;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(reports, atStop);
    EXPECT_FALSE(secondCalled);
    EXPECT_TRUE(log.Contains("[MEDIA] Mic test stopped."));
    tone.Close();
}

TEST_F(MicPreview, TheDefaultInputIsNamedInTheLog) {
    test::LogCapture log;
    StartMicPreview([](int) {}, "");
    ASSERT_TRUE(MicPreviewRunning());
    EXPECT_TRUE(log.Contains("[MEDIA] Mic test started on 'default input'."));
}

TEST_F(MicPreview, AnInputThatCannotBeOpenedLeavesTheTestStopped) {
    test::LogCapture log;
    std::atomic<bool> called{false};
    StartMicPreview([&](int) { called = true; }, "no-such-microphone");
    EXPECT_FALSE(MicPreviewRunning());
    EXPECT_TRUE(log.Contains("[MEDIA] Mic test could not start: [Error code: 400]"));
    StopMicPreview();  // nothing to stop: no line
    EXPECT_FALSE(log.Contains("Mic test stopped"));
}

}  // namespace
}  // namespace vorlyn::media
