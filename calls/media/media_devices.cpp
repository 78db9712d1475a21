/*
 * Device lists are built afresh from the platform on each call, so a presence check costs a full
 * listing and reflects what is connected at that moment. The saved choice is separate: loading it
 * returns the stored ids and names without testing that the devices still exist, which is what the
 * StillPresent functions are for.
 */
#include "calls/media/media_devices.h"

#include <algorithm>

#include "foundation/logger.h"
#include "platform/audio/audio_devices.h"
#include "platform/camera/cameras.h"

namespace vorlyn::media {
namespace {

// Compares ids alone, since two devices of the same model can share a name.
bool Listed(const std::vector<DeviceInfo>& devices, const std::string& id) {
    return std::any_of(devices.begin(), devices.end(), [&](const DeviceInfo& device) { return device.id == id; });
}

// The preferences store no empty string: an empty choice removes the key, so that it loads as empty.
void Store(platform::Preferences& preferences, const char* key, const std::string& value) {
    if (value.empty()) {
        preferences.Remove(key);
    } else {
        preferences.SetString(key, value);
    }
}

}  // namespace

std::vector<DeviceInfo> EnumerateVideoDevices() {
    std::vector<DeviceInfo> devices;
    for (platform::camera::CameraDevice& camera : platform::camera::ListCameras().cameras) {
        devices.push_back({std::move(camera.id), std::move(camera.name)});
    }
    return devices;
}

std::vector<DeviceInfo> EnumerateAudioDevices() {
    std::vector<DeviceInfo> devices;
    auto inputs = platform::audio::ListInputDevices();
    // A failed listing and a machine without inputs give the same empty result, so callers cannot
    // tell them apart.
    if (!inputs) return devices;
    for (platform::audio::AudioDevice& input : *inputs) {
        // Because monitors are left out here, AudioDeviceStillPresent also answers false for a
        // monitor's id.
        if (!input.monitor) devices.push_back({std::move(input.id), std::move(input.description)});
    }
    return devices;
}

bool VideoDeviceStillPresent(const std::string& id) { return !id.empty() && Listed(EnumerateVideoDevices(), id); }

bool AudioDeviceStillPresent(const std::string& id) { return !id.empty() && Listed(EnumerateAudioDevices(), id); }

SavedDevices LoadSavedDevices(const platform::Preferences& preferences) {
    const auto text = [&](const char* key) { return preferences.GetString(key).value_or(std::string()); };
    // Filled by position: the order must match the members of SavedDevices, and as all are strings
    // a swap would still compile.
    return {text(kSelectedCameraIdKey), text(kSelectedCameraNameKey), text(kSelectedMicIdKey),
            text(kSelectedMicNameKey)};
}

void SaveCameraChoice(const std::string& id, const std::string& name, platform::Preferences& preferences) {
    // Both keys are written on each save, so a new id is not left beside the previous device's
    // name.
    Store(preferences, kSelectedCameraIdKey, id);
    Store(preferences, kSelectedCameraNameKey, name);
    common::Logger::GetCoreLogger()->info("[MEDIA] Camera choice saved: '{}'.", name);
}

void SaveMicChoice(const std::string& id, const std::string& name, platform::Preferences& preferences) {
    Store(preferences, kSelectedMicIdKey, id);
    Store(preferences, kSelectedMicNameKey, name);
    common::Logger::GetCoreLogger()->info("[MEDIA] Microphone choice saved: '{}'.", name);
}

}  // namespace vorlyn::media
