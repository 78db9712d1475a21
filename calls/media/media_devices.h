#pragma once

// The cameras and microphones a call can use, and the choice of each kept in the user's preferences.

#include <string>
#include <vector>

#include "platform/preferences.h"

namespace vorlyn::media {

inline constexpr const char* kSelectedCameraIdKey = "VorlYN.SelectedCameraId";
inline constexpr const char* kSelectedCameraNameKey = "VorlYN.SelectedCameraName";
inline constexpr const char* kSelectedMicIdKey = "VorlYN.SelectedMicId";
inline constexpr const char* kSelectedMicNameKey = "VorlYN.SelectedMicName";

struct DeviceInfo {
    std::string id;    // UTF-8, stable across restarts
    std::string name;  // UTF-8, for people
};

// Empty strings where nothing was saved.
struct SavedDevices {
    std::string cameraId;
    std::string cameraName;
    std::string micId;
    std::string micName;
};

// Cameras, the default (the first) first; empty when there is none.
std::vector<DeviceInfo> EnumerateVideoDevices();
// The sound server's inputs that are microphones (not what an output plays); empty when it cannot be reached.
std::vector<DeviceInfo> EnumerateAudioDevices();

// False for an empty id, without looking.
bool VideoDeviceStillPresent(const std::string& id);
bool AudioDeviceStillPresent(const std::string& id);

SavedDevices LoadSavedDevices(const platform::Preferences& preferences = platform::Preferences::Standard());
void SaveCameraChoice(const std::string& id, const std::string& name,
                      platform::Preferences& preferences = platform::Preferences::Standard());
void SaveMicChoice(const std::string& id, const std::string& name,
                   platform::Preferences& preferences = platform::Preferences::Standard());

}  // namespace vorlyn::media
