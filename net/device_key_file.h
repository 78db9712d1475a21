#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "net/device_identity.h"

// The device.key file: the legacy store of the device key and its fallback when the Keychain
// refuses it. Exactly the 32 raw key bytes, owner-only. No call here follows a symlink at the
// file's own name.
namespace vorlyn::identity::detail {

inline constexpr std::string_view kKeyFileName = "device.key";

// device.key in the user's application-support folder, which is created (0755) when missing;
// nullopt without a home folder. The first call cleans up after writes that an earlier process
// did not finish.
std::optional<std::filesystem::path> GetDeviceKeyPath();

// True when the file's first 32 bytes could be read into `key`; `key` is untouched otherwise.
bool ReadKeyFile(const std::filesystem::path& path, DeviceKey& key);

// Replaces the file atomically with the key, mode 0600; until the rename the bytes stay in the
// private secrets folder.
bool WriteKeyFile(const std::filesystem::path& path, const DeviceKey& key);

// Overwrites the key bytes with zeros on disk, flushes, then unlinks the file.
void DeleteKeyFile(const std::filesystem::path& path);

// Makes an existing key file owner-only again.
void RestrictKeyFile(const std::filesystem::path& path);

}  // namespace vorlyn::identity::detail
