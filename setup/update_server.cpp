/*
 * Finds the update server for callers: an override if one is set, otherwise the deployment's file,
 * read and parsed anew on each call. The mutex guards the override alone and is released before
 * any file access.
 */
#include "setup/update_server.h"

#include <filesystem>
#include <system_error>

#include "platform/deployment_file.h"
#include "platform/mutex.h"
#include "platform/paths.h"

namespace vorlyn::updates {

namespace {

vorlyn::Mutex g_overrideMutex;
std::optional<UpdateServer> g_override VORLYN_GUARDED_BY(g_overrideMutex);

std::filesystem::path ConfigPath() {
    return platform::MachineFolderPath(platform::MachineFolder::Configuration) / "update-server.conf";
}

}  // namespace

std::expected<UpdateServer, std::string> ConfiguredUpdateServer() {
    {
        const vorlyn::MutexLock lock(g_overrideMutex);
        if (g_override) return *g_override;
    }
    const auto text = platform::ReadDeploymentFile(ConfigPath(), kMaxUpdateServerConfigBytes);
    if (!text) return std::unexpected(text.error());
    return ParseUpdateServerConfig(*text);
}

bool UpdateServerConfigured() {
    {
        const vorlyn::MutexLock lock(g_overrideMutex);
        if (g_override) return true;
    }
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as configured. So does a
    // lookup that fails for a reason other than absence, and ConfiguredUpdateServer can then
    // report the error.
    return std::filesystem::symlink_status(ConfigPath(), error).type() != std::filesystem::file_type::not_found;
}

void OverrideUpdateServer(std::optional<UpdateServer> server) {
    const vorlyn::MutexLock lock(g_overrideMutex);
    g_override = std::move(server);
}

}  // namespace vorlyn::updates
