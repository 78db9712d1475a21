/*
 * Plays and records sound through a sound server started for each test, with the outputs host_out,
 * the default, and viewer_out. Recordings are taken from the outputs' monitors, so what a playback
 * callback produces comes back through a capture callback and can be measured. The callbacks share
 * data with the test through mutexes or atomics, and streams are closed before samples are read
 * without a lock. Other tests check the device lists, the refusal of unknown devices and the
 * errors when no server answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <mutex>
#include <thread>

#include "platform/audio/audio_devices.h"
#include "platform/audio/capture_stream.h"
#include "platform/audio/playback_stream.h"
#include "tests/support/pcm_signals.h"
#include "tests/support/pulse_server.h"

namespace vorlyn::platform::audio {
namespace {

using namespace std::chrono_literals;

// 960 frames at 48000 a second are 20 ms. With two channels a block holds 1920 samples.
constexpr PcmFormat kFormat{48000, 2, 960};
// Clicks enough for a new stream's delays, as the server tells them, to settle (a second or two) on a loaded machine.
constexpr int kClicks = 30;

class WithServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        server_ = test::PulseServer::Start(whyNot);
        // A skip in SetUp also keeps the test's body from running, so no test goes on without its
        // server.
        if (!server_) GTEST_SKIP() << "no private sound server: " << whyNot;
    }
    // Belongs to the fixture, so it outlives the streams that a test body opens.
    std::unique_ptr<test::PulseServer> server_;
};

// The ID and the monitor flag must match on the same device.
bool HasDevice(const std::vector<AudioDevice>& devices, const std::string& id, bool monitor) {
    return std::ranges::any_of(devices, [&](const AudioDevice& d) { return d.id == id && d.monitor == monitor; });
}

TEST_F(WithServer, ListsDevicesByTheirStableNames) {
    const auto inputs = ListInputDevices();
    ASSERT_TRUE(inputs) << inputs.error();
    // Monitors of outputs are listed among the inputs, which is how the tests below can record
    // them by ID.
    EXPECT_TRUE(HasDevice(*inputs, "host_out.monitor", true));
    EXPECT_TRUE(HasDevice(*inputs, "viewer_out.monitor", true));
    const auto outputs = ListOutputDevices();
    ASSERT_TRUE(outputs) << outputs.error();
    EXPECT_TRUE(HasDevice(*outputs, "host_out", false));
    EXPECT_TRUE(HasDevice(*outputs, "viewer_out", false));
    const auto monitor = DefaultOutputMonitor();
    ASSERT_TRUE(monitor) << monitor.error();
    EXPECT_EQ(monitor->id, "host_out.monitor");
}

// What the default output plays comes back from the system-output capture, and a capture of a
// device chosen by id records that device, not the default input.
TEST_F(WithServer, PlayedToneComesBackFromTheOutputsMonitor) {
    // Guards both vectors while the capture callbacks fill them. All three are declared before the
    // streams and so outlive them.
    std::mutex mutex;
    std::vector<std::int16_t> fromSystem;
    std::vector<std::int16_t> fromOther;
    CaptureStream system;
    ASSERT_TRUE(system.Open(CaptureStream::Source::SystemOutput, "", kFormat, [&](std::span<const std::int16_t> s) {
        std::lock_guard lock(mutex);
        fromSystem.insert(fromSystem.end(), s.begin(), s.end());
    }));
    EXPECT_EQ(system.DeviceName(), "host_out.monitor");
    CaptureStream other;
    ASSERT_TRUE(other.Open(CaptureStream::Source::Microphone, "viewer_out.monitor", kFormat,
                           [&](std::span<const std::int16_t> s) {
                               std::lock_guard lock(mutex);
                               fromOther.insert(fromOther.end(), s.begin(), s.end());
                           }));
    EXPECT_EQ(other.DeviceName(), "viewer_out.monitor");

    // Counts the frames handed out so far, so each block carries on where the last one ended.
    std::uint64_t phase = 0;
    PlaybackStream playback;
    ASSERT_TRUE(playback.Open(kFormat, 4, [&phase](std::span<std::int16_t> block) {
        const auto tone = test::Sine(1500, 0.5, 960, 2, 48000, phase);
        std::ranges::copy(tone, block.begin());
        phase += 960;
    }));
    EXPECT_EQ(playback.DeviceName(), "host_out");
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            // 48000 frames of two samples each make one second, which the measurement below needs.
            if (fromSystem.size() >= 48000 * 2) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the monitor delivered too little";
        std::this_thread::sleep_for(20ms);
    }
    // The vectors are read without the lock further down, so the captures have to be closed first.
    playback.Close();
    system.Close();
    other.Close();
    // A loaded machine may let the output run dry for a moment: the loudest 100 ms of the last
    // second is measured.
    const auto left = test::Channel(fromSystem, 2, 0);
    std::vector<double> loudest;
    // Steps through the last second in ten windows of 4800 frames. The subtraction is unsigned and
    // would wrap with less than 48000 frames, which the wait above rules out.
    for (std::size_t at = left.size() - 48000; at + 4800 <= left.size(); at += 4800) {
        std::vector<double> window(left.begin() + static_cast<std::ptrdiff_t>(at),
                                   left.begin() + static_cast<std::ptrdiff_t>(at + 4800));
        if (test::Rms(window) > test::Rms(loudest)) loudest = std::move(window);
    }
    EXPECT_NEAR(test::ZeroCrossingHz(loudest, 48000), 1500.0, 15.0);
    // A sine with a peak of 0.5 has an RMS of about 0.354, so 0.3 leaves some room for loss.
    EXPECT_GT(test::Rms(loudest), 0.3);
    EXPECT_LT(test::Rms(test::Channel(fromOther, 2, 0)), 1e-4);  // nothing played there
}

// Everything an input delivers while it is open.
class Recording {
public:
    // Starts recording at once. The callback keeps a pointer to this object, which must therefore
    // stay where it is. A constructor can't return the outcome, so it is kept for opened().
    explicit Recording(const std::string& device) {
        opened_ = stream_.Open(CaptureStream::Source::Microphone, device, kFormat,
                               [this](std::span<const std::int16_t> s) {
                                   std::lock_guard lock(mutex_);
                                   samples_.insert(samples_.end(), s.begin(), s.end());
                               });
    }
    const std::expected<void, std::string>& opened() const { return opened_; }
    // Takes the lock because the stream may still be adding samples.
    std::size_t Size() {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }
    // Ends the recording before touching the samples, which is why no lock is taken here. Nothing
    // is recorded afterwards.
    std::vector<double> Left() {
        stream_.Close();
        return test::Channel(samples_, 2, 0);
    }

private:
    // Declared before the stream, like the samples, so that both still exist while the stream is
    // being destroyed.
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    CaptureStream stream_;
    std::expected<void, std::string> opened_;
};

// A stream opened on an output other than the default plays there and only there.
TEST_F(WithServer, PlaysOnTheChosenOutput) {
    // Both recordings start before playback does, so neither can miss sound that goes to its
    // output.
    Recording chosen("viewer_out.monitor");
    Recording fallback("host_out.monitor");
    ASSERT_TRUE(chosen.opened()) << chosen.opened().error();
    ASSERT_TRUE(fallback.opened()) << fallback.opened().error();
    std::uint64_t phase = 0;
    PlaybackStream playback;
    const auto opened = playback.Open(
        kFormat, 4,
        [&phase](std::span<std::int16_t> block) {
            std::ranges::copy(test::Sine(1500, 0.5, 960, 2, 48000, phase), block.begin());
            phase += 960;
        },
        "viewer_out");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(playback.DeviceName(), "viewer_out");
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (chosen.Size() < 48000 * 2) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the monitor delivered too little";
        std::this_thread::sleep_for(20ms);
    }
    playback.Close();
    const std::vector<double> played = chosen.Left();
    EXPECT_NEAR(test::ZeroCrossingHz(played, 48000), 1500.0, 15.0);
    // Lower than in the test above, because this covers the whole recording, including the silence
    // before the tone. With the tone's RMS at about 0.354, roughly a third of the recording has to
    // carry it.
    EXPECT_GT(test::Rms(played), 0.2);
    EXPECT_LT(test::Rms(fallback.Left()), 1e-4);
}

// An unknown ID must not fall back to the default output, and the error has to name it.
TEST_F(WithServer, UnknownOutputIsRefused) {
    PlaybackStream playback;
    const auto opened = playback.Open(kFormat, 4, [](std::span<std::int16_t> block) { std::ranges::fill(block, 0); },
                                      "no_such_output");
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("no_such_output"), std::string::npos) << opened.error();
}

// The moment a click is heard, told from the playing side (handed over plus what the output still holds) and from
// the recording of the output's monitor (received less how long ago it was recorded), is the same moment once the
// server's timing has settled; leaving out what the output holds (four 20 ms blocks) would put it tens of
// milliseconds off, and a recording delay that never settles would keep it hundreds off.
TEST_F(WithServer, PlayingAndRecordingTimeASampleAlike) {
    using Clock = std::chrono::steady_clock;
    const auto usOf = [](Clock::time_point at) {
        return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    };
    // Set by the test and cleared by the playback callback. The two times use 0 for "not seen
    // yet".
    std::atomic<bool> clickWanted{false};
    std::atomic<std::int64_t> playedUs{0};
    std::atomic<std::int64_t> recordedUs{0};
    std::atomic<bool> untimed{false};
    PlaybackStream playback;
    CaptureStream capture;
    ASSERT_TRUE(capture.Open(CaptureStream::Source::Microphone, "viewer_out.monitor", kFormat,
                             [&](std::span<const std::int16_t> samples) {
                                 const auto ago = capture.RecordedFramesAgo();
                                 if (!ago) return;  // not timed yet
                                 // The moment the block's first frame was recorded. If that was
                                 // 960 frames ago, it is 960 * 1000000 / 48000 = 20000 us before
                                 // now.
                                 const std::int64_t firstUs =
                                     usOf(Clock::now()) - std::int64_t(*ago * 1'000'000 / 48000);
                                 // Looks at the left channel only, so index / 2 is the frame
                                 // number: index 960 is frame 480, which is 10000 us after the
                                 // first.
                                 for (std::size_t index = 0; index < samples.size(); index += 2) {
                                     // The threshold is half of the click's 16384. Only the first
                                     // sample above it counts, since recordedUs is no longer 0
                                     // after that.
                                     if (samples[index] > 8192 && recordedUs.load() == 0) {
                                         recordedUs.store(firstUs + std::int64_t(index / 2 * 1'000'000 / 48000));
                                     }
                                 }
                             }));
    ASSERT_TRUE(playback.Open(
        kFormat, 4,
        [&](std::span<std::int16_t> block) {
            std::ranges::fill(block, 0);
            // Takes the request and clears it in one step, so each request produces one click.
            if (!clickWanted.exchange(false)) return;
            const auto unheard = playback.UnheardFrames();
            // Tells the waiting test at once, which would otherwise run into its time-out.
            if (!unheard) return untimed.store(true);
            // The click is heard after what the output still holds. For 3840 frames, or four
            // blocks, that is 80000 us from now.
            playedUs.store(usOf(Clock::now()) + std::int64_t(*unheard * 1'000'000 / 48000));
            std::fill_n(block.begin(), 480 * 2, std::int16_t{16384});  // 10 ms
        },
        "viewer_out"));

    // Clicks a third of a second apart until three in a row agree.
    std::vector<double> differencesMs;
    // Counts agreeing clicks in a row and starts again after a miss: good, good, bad, good gives
    // 1, 2, 0, 1.
    int agreeing = 0;
    for (int click = 0; click < kClicks && agreeing < 3; ++click) {
        std::this_thread::sleep_for(300ms);  // the last click is over
        // Both times are cleared before the click is requested; clearing them afterwards could
        // wipe out a time just stored.
        playedUs.store(0);
        recordedUs.store(0);
        clickWanted.store(true);
        const auto until = Clock::now() + 5s;
        while ((playedUs.load() == 0 || recordedUs.load() == 0) && Clock::now() < until && !untimed.load()) {
            std::this_thread::sleep_for(5ms);
        }
        // Checked first, because an output that can't tell its delay also leaves the times at 0.
        ASSERT_FALSE(untimed.load()) << "the output could not tell its delay";
        ASSERT_NE(playedUs.load(), 0);
        ASSERT_NE(recordedUs.load(), 0) << "the click was not recorded, or not timed";
        differencesMs.push_back((recordedUs.load() - playedUs.load()) / 1000.0);
        // Within 8 ms counts as the same moment, well below the 80 ms that four buffered blocks
        // would add.
        agreeing = std::abs(differencesMs.back()) < 8.0 ? agreeing + 1 : 0;
    }
    playback.Close();
    capture.Close();
    EXPECT_EQ(agreeing, 3) << "recorded less played, ms: " << testing::PrintToString(differencesMs);
}

// The same rule as for outputs: the open fails and the error names the unknown device.
TEST_F(WithServer, UnknownMicrophoneIsRefused) {
    CaptureStream capture;
    const auto opened = capture.Open(CaptureStream::Source::Microphone, "no_such_input", kFormat,
                                     [](std::span<const std::int16_t>) {});
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("no_such_input"), std::string::npos) << opened.error();
}

// Doesn't use the fixture, so it also runs on machines where no private server can be started.
TEST(WithoutServer, EverythingReportsUnavailable) {
    // Has to come before the first call, and points the client at a socket path that doesn't
    // exist.
    test::ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/vorlyn-test/native");
    EXPECT_FALSE(ListInputDevices());
    EXPECT_FALSE(DefaultOutputMonitor());
    CaptureStream capture;
    const auto opened = capture.Open(CaptureStream::Source::Microphone, "", kFormat, [](auto) {});
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("no sound server"), std::string::npos) << opened.error();
    PlaybackStream playback;
    EXPECT_FALSE(playback.Open(kFormat, 4, [](auto) {}));
}

}  // namespace
}  // namespace vorlyn::platform::audio
