/*
 * Checks that a folder holds what a shipped installer needs, then starts its guided installer
 * through the launcher the caller passes in. StartGuidedInstaller calls IsInstallerFolder first,
 * so an incomplete folder never reaches the launcher. Each outcome is logged and returned as its
 * own ComponentInstall value.
 */
#include "setup/window/component_install.h"

#include <array>
#include <system_error>

#include "foundation/logger.h"

namespace vorlyn::setupwindow {
namespace {

// What a shipped folder holds besides the installer; the installer checks their contents.
constexpr std::array<std::string_view, 3> kShippedFiles{"package.deb", "manifest", "manifest.sig"};

// Follows symbolic links and reports errors through `error` instead of throwing, so a missing or
// unreadable path simply counts as false. With the default of no permissions, the mask test passes
// for any mode.
bool RegularFile(const std::filesystem::path& path, std::filesystem::perms needed = std::filesystem::perms::none) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    return !error && std::filesystem::is_regular_file(status) &&
           (status.permissions() & needed) == needed;
}

}  // namespace

bool IsInstallerFolder(const std::filesystem::path& folder) {
    if (!RegularFile(folder / kGuidedInstallerName, std::filesystem::perms::owner_exec)) return false;
    for (const std::string_view name : kShippedFiles) {
        if (!RegularFile(folder / name)) return false;
    }
    return true;
}

ComponentInstall StartGuidedInstaller(const std::filesystem::path& folder, const Launcher& launch) {
    const auto& log = common::Logger::GetCoreLogger();
    if (!IsInstallerFolder(folder)) {
        log->warn("[SETUP] {} is not an installer folder.", folder.string());
        return ComponentInstall::NotAnInstallerFolder;
    }
    const std::string installer = (folder / kGuidedInstallerName).string();
    // The path is passed twice because argv starts with the program's own name.
    if (const auto started = launch(installer, {installer}); !started) {
        log->error("[SETUP] The guided installer {} could not be started: {}", installer,
                   std::error_code(started.error(), std::generic_category()).message());
        return ComponentInstall::StartFailed;
    }
    log->info("[SETUP] Started the guided installer {}.", installer);
    return ComponentInstall::Started;
}

}  // namespace vorlyn::setupwindow
