// The microphone test's meter on a private sound server: a tone played to the default output is measured from its
// monitor, an unknown microphone does not open, and nothing is reported once the meter stopped.

#include "app/dashboard/mic_level_meter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/dashboard/application_settings_services.h"
#include "platform/audio/playback_stream.h"
#include "platform/preferences.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::app {
namespace {

using namespace std::chrono_literals;

class MicLevelMeterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        server_ = test::PulseServer::Start(whyNot);
        if (!server_) GTEST_SKIP() << "no private sound server: " << whyNot;
    }

    std::unique_ptr<test::PulseServer> server_;
};

TEST_F(MicLevelMeterTest, MeasuresWhatTheInputRecordsUntilStopped) {
    // A square wave at a quarter of full scale: level 70.
    platform::audio::PlaybackStream tone;
    ASSERT_TRUE(tone.Open({48000, 2, 960}, 4, [](std::span<std::int16_t> block) {
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i / 2) % 2 == 0 ? 8192 : -8192;
    }));

    MicLevelMeter meter;
    std::atomic<int> reports{0};
    std::atomic<bool> sawTone{false};
    ASSERT_TRUE(meter.Start(
        [&](std::int32_t level) {
            ++reports;
            if (level >= 65 && level <= 75) sawTone = true;
        },
        "host_out.monitor"));
    EXPECT_TRUE(meter.Running());
    for (auto deadline = std::chrono::steady_clock::now() + 10s; !sawTone && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(sawTone);

    meter.Stop();
    EXPECT_FALSE(meter.Running());
    const int stopped = reports;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(reports, stopped);
    tone.Close();
}

TEST_F(MicLevelMeterTest, AnUnknownMicrophoneDoesNotOpen) {
    MicLevelMeter meter;
    EXPECT_FALSE(meter.Start([](std::int32_t) {}, "no_such_microphone"));
    EXPECT_FALSE(meter.Running());
}

TEST_F(MicLevelMeterTest, OutputMonitorsAreNoMicrophones) {
    test::TempDir home;
    platform::Preferences preferences(home.path() / "preferences");
    ApplicationSettingsServices services(preferences);
    EXPECT_TRUE(services.Microphones().empty());  // the server has only null outputs and their monitors
    EXPECT_FALSE(services.MicStillPresent("host_out.monitor"));
}

}  // namespace
}  // namespace vorlyn::app
