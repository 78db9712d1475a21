#pragma once

// What the Settings pane's actions need of the rest of the system: the settings store, the call devices and their
// tests, the conversation this machine hosts, and the unattended password. The application binds them to the
// process (application_settings_services.h); tests script them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorlyn::app {

// A camera or microphone as the dropdown lists it.
struct MediaDevice {
    std::string id;
    std::string name;
};

// The devices chosen for calls, empty when none was chosen.
struct SavedMediaDevices {
    std::string cameraId;
    std::string cameraName;
    std::string micId;
    std::string micName;
};

class SettingsServices {
public:
    // Called on the capture thread with a level from 0 to 100.
    using LevelCallback = std::function<void(std::int32_t level)>;

    virtual ~SettingsServices() = default;

    virtual bool CallFeaturesEnabled() = 0;
    virtual void SetCallFeaturesEnabled(bool enabled) = 0;
    virtual void SetDisplayName(const std::string& name) = 0;
    virtual void SetOrganization(const std::string& organization) = 0;
    virtual bool RememberPasswords() = 0;
    virtual void SetRememberPasswords(bool remember) = 0;
    virtual bool HasUnattendedPassword() = 0;

    // A camera call runs inside a remote session.
    virtual bool CameraCallRunning() = 0;
    // Camera and microphone off for calls and meetings.
    virtual void ReleaseCallDevices() = 0;
    // Ends the meeting this machine hosts (nothing without one) and closes the meeting lobby.
    virtual void EndHostedMeeting() = 0;
    virtual void CloseLobby() = 0;

    virtual std::vector<MediaDevice> Cameras() = 0;
    virtual std::vector<MediaDevice> Microphones() = 0;
    virtual SavedMediaDevices SavedDevices() = 0;
    virtual void SaveCameraChoice(const std::string& id, const std::string& name) = 0;
    virtual void SaveMicChoice(const std::string& id, const std::string& name) = 0;
    virtual bool CameraStillPresent(const std::string& id) = 0;
    virtual bool MicStillPresent(const std::string& id) = 0;

    // The camera test: the camera shown in the Settings pane's preview (the default camera for an empty or gone ID).
    virtual void StartCameraPreview(const std::string& cameraId) = 0;
    virtual void StopCameraPreview() = 0;
    virtual bool CameraPreviewRunning() = 0;
    // The microphone test: the level of every captured buffer goes to `level`.
    virtual void StartMicPreview(LevelCallback level, const std::string& micId) = 0;
    virtual void StopMicPreview() = 0;
    virtual bool MicPreviewRunning() = 0;
};

}  // namespace vorlyn::app
