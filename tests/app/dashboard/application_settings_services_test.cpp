// The dashboard's services as the application binds them: the device choices kept in the preferences and the call
// devices released.

#include "app/dashboard/application_settings_services.h"

#include <gtest/gtest.h>

#include "calls/registry/media_gate.h"
#include "platform/preferences.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::app {
namespace {

TEST(ApplicationSettingsServicesTest, DeviceChoicesAreKeptInThePreferences) {
    test::TempDir home;
    platform::Preferences preferences(home.path() / "preferences");
    ApplicationSettingsServices services(preferences);
    EXPECT_EQ(services.SavedDevices().cameraId, "");
    services.SaveCameraChoice("cam-7", "Front camera");
    services.SaveMicChoice("alsa_input.usb-mic", "USB mic");
    EXPECT_EQ(preferences.GetString("VorlYN.SelectedCameraId"), "cam-7");
    EXPECT_EQ(preferences.GetString("VorlYN.SelectedMicName"), "USB mic");

    ApplicationSettingsServices again(preferences);
    const SavedMediaDevices saved = again.SavedDevices();
    EXPECT_EQ(saved.cameraId, "cam-7");
    EXPECT_EQ(saved.cameraName, "Front camera");
    EXPECT_EQ(saved.micId, "alsa_input.usb-mic");
    EXPECT_EQ(saved.micName, "USB mic");
    // A camera that is not connected is not present, and a machine without any camera runs no camera test.
    EXPECT_FALSE(again.CameraStillPresent("cam-7"));
    if (!again.Cameras().empty()) return;
    again.StartCameraPreview("cam-7");
    EXPECT_FALSE(again.CameraPreviewRunning());
}

TEST(ApplicationSettingsServicesTest, ReleasingCallDevicesTurnsCameraAndMicrophoneOff) {
    test::TempDir home;
    platform::Preferences preferences(home.path() / "preferences");
    ApplicationSettingsServices services(preferences);
    media::MediaGate& gate = media::MediaGate::Instance();
    gate.cameraOn = true;
    gate.microphoneOn = true;
    gate.cameraCallActive = true;
    EXPECT_TRUE(services.CameraCallRunning());
    services.ReleaseCallDevices();
    EXPECT_FALSE(gate.cameraOn);
    EXPECT_FALSE(gate.microphoneOn);
    EXPECT_TRUE(gate.cameraCallActive);  // a camera call is not the dashboard's to end
    gate.cameraCallActive = false;
}

}  // namespace
}  // namespace vorlyn::app
