#include <gtest/gtest.h>

#include <algorithm>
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

constexpr PcmFormat kFormat{48000, 2, 960};

class WithServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        server_ = test::PulseServer::Start(whyNot);
        if (!server_) GTEST_SKIP() << "no private sound server: " << whyNot;
    }
    std::unique_ptr<test::PulseServer> server_;
};

bool HasDevice(const std::vector<AudioDevice>& devices, const std::string& id, bool monitor) {
    return std::ranges::any_of(devices, [&](const AudioDevice& d) { return d.id == id && d.monitor == monitor; });
}

TEST_F(WithServer, ListsDevicesByTheirStableNames) {
    const auto inputs = ListInputDevices();
    ASSERT_TRUE(inputs) << inputs.error();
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
            if (fromSystem.size() >= 48000 * 2) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the monitor delivered too little";
        std::this_thread::sleep_for(20ms);
    }
    playback.Close();
    system.Close();
    other.Close();
    // A loaded machine may let the output run dry for a moment: the loudest 100 ms of the last
    // second is measured.
    const auto left = test::Channel(fromSystem, 2, 0);
    std::vector<double> loudest;
    for (std::size_t at = left.size() - 48000; at + 4800 <= left.size(); at += 4800) {
        std::vector<double> window(left.begin() + static_cast<std::ptrdiff_t>(at),
                                   left.begin() + static_cast<std::ptrdiff_t>(at + 4800));
        if (test::Rms(window) > test::Rms(loudest)) loudest = std::move(window);
    }
    EXPECT_NEAR(test::ZeroCrossingHz(loudest, 48000), 1500.0, 15.0);
    EXPECT_GT(test::Rms(loudest), 0.3);
    EXPECT_LT(test::Rms(test::Channel(fromOther, 2, 0)), 1e-4);  // nothing played there
}

TEST_F(WithServer, UnknownMicrophoneIsRefused) {
    CaptureStream capture;
    const auto opened = capture.Open(CaptureStream::Source::Microphone, "no_such_input", kFormat,
                                     [](std::span<const std::int16_t>) {});
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("no_such_input"), std::string::npos) << opened.error();
}

TEST(WithoutServer, EverythingReportsUnavailable) {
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
