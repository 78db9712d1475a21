#pragma once

// Installing or upgrading the components from the folder the installer ships in: the window starts the folder's
// guided installer, which checks the signed package itself and asks for the administrator's approval.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::setupwindow {

inline constexpr std::string_view kGuidedInstallerName = "guided-installer";

// Starts a program detached: its path, then its whole argv. The errno of a failed start.
using Launcher = std::function<std::expected<void, int>(const std::string& path, const std::vector<std::string>& argv)>;

enum class ComponentInstall { Started, NotAnInstallerFolder, StartFailed };

// The folder holds an executable guided installer beside the package and its signed manifest.
bool IsInstallerFolder(const std::filesystem::path& folder);

// Starts the guided installer of `folder` with no arguments of its own (it finds its files beside itself).
ComponentInstall StartGuidedInstaller(const std::filesystem::path& folder, const Launcher& launch);

}  // namespace vorlyn::setupwindow
