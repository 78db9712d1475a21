#include "app/dashboard/application_settings_services.h"

#include <algorithm>

#include "calls/registry/media_gate.h"
#include "foundation/saved_passwords.h"
#include "foundation/settings.h"
#include "net/unattended_password_store.h"
#include "platform/audio/audio_devices.h"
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
    media::MediaGate& gate = media::MediaGate::Instance();
    gate.cameraOn.store(false);
    gate.microphoneOn.store(false);
}

void ApplicationSettingsServices::EndHostedMeeting() {
    if (endHostedMeeting) endHostedMeeting();
}

void ApplicationSettingsServices::CloseLobby() {
    if (closeLobby) closeLobby();
}

std::vector<MediaDevice> ApplicationSettingsServices::Cameras() { return {}; }

std::vector<MediaDevice> ApplicationSettingsServices::Microphones() {
    std::vector<MediaDevice> microphones;
    const auto inputs = platform::audio::ListInputDevices();
    if (!inputs) return microphones;
    for (const platform::audio::AudioDevice& input : *inputs) {
        // An output's monitor records what the computer plays, not a microphone.
        if (!input.monitor) microphones.push_back({input.id, input.description});
    }
    return microphones;
}

SavedMediaDevices ApplicationSettingsServices::SavedDevices() {
    const auto text = [this](const char* key) { return preferences_.GetString(key).value_or(std::string()); };
    return {text(kSelectedCameraIdKey), text(kSelectedCameraNameKey), text(kSelectedMicIdKey),
            text(kSelectedMicNameKey)};
}

void ApplicationSettingsServices::SaveCameraChoice(const std::string& id, const std::string& name) {
    preferences_.SetString(kSelectedCameraIdKey, id);
    preferences_.SetString(kSelectedCameraNameKey, name);
}

void ApplicationSettingsServices::SaveMicChoice(const std::string& id, const std::string& name) {
    preferences_.SetString(kSelectedMicIdKey, id);
    preferences_.SetString(kSelectedMicNameKey, name);
}

bool ApplicationSettingsServices::CameraStillPresent(const std::string& id) {
    const std::vector<MediaDevice> cameras = Cameras();
    return std::any_of(cameras.begin(), cameras.end(), [&](const MediaDevice& camera) { return camera.id == id; });
}

bool ApplicationSettingsServices::MicStillPresent(const std::string& id) {
    const std::vector<MediaDevice> microphones = Microphones();
    return std::any_of(microphones.begin(), microphones.end(), [&](const MediaDevice& mic) { return mic.id == id; });
}

void ApplicationSettingsServices::StartCameraPreview(const std::string&) {}

void ApplicationSettingsServices::StopCameraPreview() {}

bool ApplicationSettingsServices::CameraPreviewRunning() { return false; }

void ApplicationSettingsServices::StartMicPreview(LevelCallback level, const std::string& micId) {
    meter_.Start(std::move(level), micId);
}

void ApplicationSettingsServices::StopMicPreview() { meter_.Stop(); }

bool ApplicationSettingsServices::MicPreviewRunning() { return meter_.Running(); }

AccessCodeSource ApplicationAccessCode() {
    return {.current = [] { return sessionauth::GetTemporaryAccessCode(); },
            .regenerate = [] { sessionauth::RegenerateTemporaryAccessCode(); }};
}

}  // namespace vorlyn::app
