// The saved device choices in the user's preferences, and the microphones of a private sound server.

#include <gtest/gtest.h>

#include "calls/media/media_devices.h"
#include "platform/preferences.h"
#include "tests/support/home_environment.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_server.h"

namespace vorlyn::media {
namespace {

void ExpectSaved(const SavedDevices& saved, const SavedDevices& want) {
    EXPECT_EQ(saved.cameraId, want.cameraId);
    EXPECT_EQ(saved.cameraName, want.cameraName);
    EXPECT_EQ(saved.micId, want.micId);
    EXPECT_EQ(saved.micName, want.micName);
}

TEST(SavedDevices, ChoicesRoundTripThroughTheUsersPreferences) {
    test::LogCapture log;
    ExpectSaved(LoadSavedDevices(), {});  // a fresh account
    SaveCameraChoice("usb-046d_Cam_1234-video-index0", "HD Cam = \"front\"");
    SaveMicChoice("alsa_input.usb-mic.mono-fallback", "USB Mic");
    ExpectSaved(LoadSavedDevices(),
                {"usb-046d_Cam_1234-video-index0", "HD Cam = \"front\"", "alsa_input.usb-mic.mono-fallback", "USB Mic"});
    EXPECT_EQ(platform::Preferences::Standard().GetString("VorlYN.SelectedCameraId"), "usb-046d_Cam_1234-video-index0");
    EXPECT_TRUE(log.Contains("[MEDIA] Camera choice saved: 'HD Cam = \"front\"'."));
    EXPECT_TRUE(log.Contains("[MEDIA] Microphone choice saved: 'USB Mic'."));

    // Choosing nothing clears the earlier choice instead of keeping it.
    SaveCameraChoice("", "");
    ExpectSaved(LoadSavedDevices(), {"", "", "alsa_input.usb-mic.mono-fallback", "USB Mic"});
}

TEST(SavedDevices, AnotherPreferencesFileKeepsItsOwnChoices) {
    test::TempDir dir;
    platform::Preferences preferences(dir.path() / "preferences");
    SaveMicChoice("mic-a", "Mic A", preferences);
    ExpectSaved(LoadSavedDevices(preferences), {"", "", "mic-a", "Mic A"});
    EXPECT_NE(LoadSavedDevices().micId, "mic-a");
}

TEST(AudioDevices, MicrophonesLeaveOutputMonitorsOut) {
    std::string whyNot;
    const auto server = test::PulseServer::Start(whyNot);
    if (!server) GTEST_SKIP() << "no private sound server: " << whyNot;
    // The private server has two outputs and no microphone: its only inputs are the outputs' monitors.
    EXPECT_TRUE(EnumerateAudioDevices().empty());
    EXPECT_FALSE(AudioDeviceStillPresent("host_out.monitor"));
    EXPECT_FALSE(AudioDeviceStillPresent(""));
}

}  // namespace
}  // namespace vorlyn::media
