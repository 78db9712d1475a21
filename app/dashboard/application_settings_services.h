#pragma once

// The dashboard's services bound to the running application: the settings store, remembered passwords, the
// unattended password and the temporary access code, the call-device flags, the cameras and microphones of the media
// layer with the camera test shown in the window's preview, the sound server's microphone for the microphone test,
// and the device choices in the preferences.

#include <functional>

#include "app/dashboard/id_code_actions.h"
#include "app/dashboard/mic_level_meter.h"
#include "app/dashboard/settings_services.h"
#include "calls/media/camera_preview.h"

namespace vorlyn::platform {
class Preferences;
}

namespace vorlyn::app {

class ApplicationSettingsServices final : public SettingsServices {
public:
    // The preferences outlive the services.
    explicit ApplicationSettingsServices(platform::Preferences& preferences);

    // What the calls user interface does to end the hosted meeting and to close the lobby (unset: nothing).
    std::function<void()> endHostedMeeting;
    std::function<void()> closeLobby;
    // Where each camera test shows its pictures, asked at every start (unset: the test runs without a picture).
    std::function<media::FrameSink()> cameraPreviewSink;

    bool CallFeaturesEnabled() override;
    void SetCallFeaturesEnabled(bool enabled) override;
    void SetDisplayName(const std::string& name) override;
    void SetOrganization(const std::string& organization) override;
    bool RememberPasswords() override;
    void SetRememberPasswords(bool remember) override;
    bool HasUnattendedPassword() override;
    bool CameraCallRunning() override;
    void ReleaseCallDevices() override;
    void EndHostedMeeting() override;
    void CloseLobby() override;
    std::vector<MediaDevice> Cameras() override;
    std::vector<MediaDevice> Microphones() override;
    SavedMediaDevices SavedDevices() override;
    void SaveCameraChoice(const std::string& id, const std::string& name) override;
    void SaveMicChoice(const std::string& id, const std::string& name) override;
    bool CameraStillPresent(const std::string& id) override;
    bool MicStillPresent(const std::string& id) override;
    void StartCameraPreview(const std::string& cameraId) override;
    void StopCameraPreview() override;
    bool CameraPreviewRunning() override;
    void StartMicPreview(LevelCallback level, const std::string& micId) override;
    void StopMicPreview() override;
    bool MicPreviewRunning() override;

private:
    platform::Preferences& preferences_;
    MicLevelMeter meter_;
};

// The host's temporary access code.
AccessCodeSource ApplicationAccessCode();

}  // namespace vorlyn::app
