/*
 * Answers the dashboard's settings requests by passing them on to the settings store, the password
 * stores and the media layer, so callers depend on none of these directly. Values are not cached
 * here: a getter asks the owner again on every call. Device choices are read and written through
 * the preferences given at construction, while the microphone test runs on the meter this object
 * holds. Ending a meeting and closing the lobby go out through the public hooks.
 */
#include "app/dashboard/application_settings_services.h"

#include "calls/media/media_devices.h"
#include "calls/registry/media_gate.h"
#include "foundation/saved_passwords.h"
#include "foundation/settings.h"
#include "net/unattended_password_store.h"
#include "platform/preferences.h"

namespace vorlyn::app {

ApplicationSettingsServices::ApplicationSettingsServices(platform::Preferences& preferences)
    : preferences_(preferences) {}

bool ApplicationSettingsServices::CallFeaturesEnabled() { return settings::CallFeaturesEnabled(); }

void ApplicationSettingsServices::SetCallFeaturesEnabled(bool enabled) { settings::SetCallFeaturesEnabled(enabled); }

void ApplicationSettingsServices::SetDisplayName(const std::string& name) { settings::SetDisplayName(name); }

void ApplicationSettingsServices::SetOrganization(const std::string& organization) {
    settings::SetOrganization(organization);
}

bool ApplicationSettingsServices::RememberPasswords() { return savedpw::RememberEnabled(); }

void ApplicationSettingsServices::SetRememberPasswords(bool remember) { savedpw::SetRememberEnabled(remember); }

bool ApplicationSettingsServices::HasUnattendedPassword() { return sessionauth::HasUnattendedPassword(); }

bool ApplicationSettingsServices::CameraCallRunning() {
    return media::MediaGate::Instance().cameraCallActive.load();
}

void ApplicationSettingsServices::ReleaseCallDevices() {
    // Clears the two on flags of the shared gate and leaves cameraCallActive alone. The stores are
    // separate, so another thread can see the camera off while the microphone still reads on.
    media::MediaGate& gate = media::MediaGate::Instance();
    gate.cameraOn.store(false);
    gate.microphoneOn.store(false);
}

void ApplicationSettingsServices::EndHostedMeeting() {
    // Calling an empty std::function throws std::bad_function_call, hence the test before the
    // call.
    if (endHostedMeeting) endHostedMeeting();
}

void ApplicationSettingsServices::CloseLobby() {
    if (closeLobby) closeLobby();
}

namespace {

// Keeps the order of the media layer's list, and an empty list stays empty.
std::vector<MediaDevice> Listed(const std::vector<media::DeviceInfo>& devices) {
    std::vector<MediaDevice> listed;
    for (const media::DeviceInfo& device : devices) listed.push_back({device.id, device.name});
    return listed;
}

}  // namespace

std::vector<MediaDevice> ApplicationSettingsServices::Cameras() { return Listed(media::EnumerateVideoDevices()); }

std::vector<MediaDevice> ApplicationSettingsServices::Microphones() { return Listed(media::EnumerateAudioDevices()); }

SavedMediaDevices ApplicationSettingsServices::SavedDevices() {
    const media::SavedDevices saved = media::LoadSavedDevices(preferences_);
    // Filled by position: SavedMediaDevices must keep the order camera ID, camera name, microphone
    // ID, microphone name.
    return {saved.cameraId, saved.cameraName, saved.micId, saved.micName};
}

void ApplicationSettingsServices::SaveCameraChoice(const std::string& id, const std::string& name) {
    media::SaveCameraChoice(id, name, preferences_);
}

void ApplicationSettingsServices::SaveMicChoice(const std::string& id, const std::string& name) {
    media::SaveMicChoice(id, name, preferences_);
}

bool ApplicationSettingsServices::CameraStillPresent(const std::string& id) { return media::VideoDeviceStillPresent(id); }

bool ApplicationSettingsServices::MicStillPresent(const std::string& id) { return media::AudioDeviceStillPresent(id); }

void ApplicationSettingsServices::StartCameraPreview(const std::string& cameraId) {
    media::StartCameraPreview(cameraPreviewSink ? cameraPreviewSink() : nullptr, cameraId);
}

void ApplicationSettingsServices::StopCameraPreview() { media::StopCameraPreview(); }

bool ApplicationSettingsServices::CameraPreviewRunning() { return media::CameraPreviewRunning(); }

void ApplicationSettingsServices::StartMicPreview(LevelCallback level, const std::string& micId) {
    // The microphone test belongs to this object's meter, so it has to be stopped through the same
    // object; the camera test is started and stopped through free functions of the media layer.
    meter_.Start(std::move(level), micId);
}

void ApplicationSettingsServices::StopMicPreview() { meter_.Stop(); }

bool ApplicationSettingsServices::MicPreviewRunning() { return meter_.Running(); }

AccessCodeSource ApplicationAccessCode() {
    // The lambdas capture nothing, so the source may outlive the services object, and it keeps no
    // code of its own: current asks again each time.
    return {.current = [] { return sessionauth::GetTemporaryAccessCode(); },
            .regenerate = [] { sessionauth::RegenerateTemporaryAccessCode(); }};
}

}  // namespace vorlyn::app
